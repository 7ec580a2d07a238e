// Reading a journal back, restoring the archive from it and finishing or undoing its plain files:
// for the rollback and commit of a live update and for the recovery of one found on disk.
#include "archive/journal/JournalSteps.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FolderPath.h"
#include "platform/LittleEndian.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace archive {

using namespace journal_format;
using platform::SeekFrom;

namespace {

constexpr std::size_t kCopyChunk = 0x100000;

bool ReadExactly(platform::File& file, uint64_t at, uint8_t* buffer, std::size_t size) {
  file.Seek(static_cast<int64_t>(at), SeekFrom::begin);
  return file.Read(buffer, size) == size;
}

}  // namespace

std::optional<JournalContents> ReadJournal(platform::File& journal, const Header& header) {
  std::vector<uint8_t> buffer(kCopyChunk);
  const uint64_t journalLength = journal.GetLength();
  JournalContents contents;
  bool stagedSeen = false;
  uint64_t at = header.FirstRecordAt();
  for (uint32_t i = 0; i < header.recordCount; ++i) {
    uint8_t head[kRecordHeaderSize];
    if (at > journalLength || journalLength - at < kRecordHeaderSize ||
        !ReadExactly(journal, at, head, sizeof head)) {
      return std::nullopt;
    }
    const SavedRange record{platform::LoadLE64(head), platform::LoadLE64(head + 8),
                            at + kRecordHeaderSize};
    if (record.length > journalLength - record.dataAt) return std::nullopt;
    const bool isStagedList = record.offset == kStagedListOffset;
    if (isStagedList ? (stagedSeen || record.length > kMaxStagedListSize)
                     : (record.offset > header.originalLength ||
                        record.length > header.originalLength - record.offset)) {
      return std::nullopt;
    }
    std::vector<uint8_t> list;
    if (isStagedList) list.reserve(static_cast<std::size_t>(record.length));
    uint32_t checksum = RecordChecksumStart(header.nonce, record.offset, record.length);
    for (uint64_t done = 0; done < record.length;) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<uint64_t>(record.length - done, buffer.size()));
      if (journal.Read(buffer.data(), piece) != piece) return std::nullopt;
      checksum = ContinueChecksum(checksum, buffer.data(), piece);
      if (isStagedList) list.insert(list.end(), buffer.data(), buffer.data() + piece);
      done += piece;
    }
    if (checksum != platform::LoadLE32(head + 16)) return std::nullopt;
    if (isStagedList) {
      std::optional<std::vector<StagedFile>> staged = DecodeStagedFiles(list, header);
      if (!staged) return std::nullopt;
      contents.staged = std::move(*staged);
      stagedSeen = true;
    } else {
      contents.ranges.push_back(record);
    }
    at = record.dataAt + record.length;
  }
  return contents;
}

namespace {

// Syncs `folders` and the folders of `files`' targets, each once. A folder that is not there was
// never made (the update stopped before its first file), or was removed as an emptied folder, and
// holds nothing to sync.
void SyncFoldersOf(platform::FileSystem& fs, const std::string& installationFolder,
                   const std::vector<StagedFile>& files, std::set<std::string> folders = {}) {
  for (const StagedFile& file : files)
    folders.insert(platform::FolderOf(installationFolder + file.target));
  for (const std::string& folder : folders) {
    if (fs.Exists(folder)) fs.SyncFolder(folder);
  }
}

enum class Removal {
  gone,       // nothing is at the name now
  leftAlone,  // a folder, or something that is neither a file nor a link
  stuck,      // a file or a link that could not be removed
};

// Removes the file or link at `path`: the link itself, never what it leads to.
Removal RemoveFileOrLink(platform::FileSystem& fs, const std::string& path) {
  switch (fs.KindAt(path)) {
    case platform::EntryKind::none:
      return Removal::gone;
    case platform::EntryKind::file:
    case platform::EntryKind::link:
      if (fs.RemoveFile(path) || fs.KindAt(path) == platform::EntryKind::none) {
        return Removal::gone;
      }
      return Removal::stuck;
    case platform::EntryKind::folder:
    case platform::EntryKind::other:
      break;
  }
  return Removal::leftAlone;
}

// Removes the folders above `target` (relative to `installationFolder`) that are empty, deepest
// first, and stops at the first that is not: one that holds anything, a link (whose removal on
// Windows would take it however much it leads to), or the installation folder, which no
// component of the name is ("." and empty components are passed over). A folder already gone is
// passed over too: a recovery cut short may have removed it and not the one above. Adds the
// folders whose entries changed to `changed`.
void RemoveEmptiedFolders(platform::FileSystem& fs, const std::string& installationFolder,
                          const std::string& target, std::set<std::string>& changed) {
  const std::vector<std::size_t> separators = platform::SeparatorPositions(target);
  for (std::size_t i = separators.size(); i-- > 0;) {
    const std::size_t start = i == 0 ? 0 : separators[i - 1] + 1;
    const std::string_view component =
        std::string_view(target).substr(start, separators[i] - start);
    if (component.empty() || component == ".") continue;
    const std::string folder = installationFolder + target.substr(0, separators[i]);
    const platform::EntryKind kind = fs.KindAt(folder);
    if (kind == platform::EntryKind::none) continue;
    if (kind != platform::EntryKind::folder || !fs.RemoveFolder(folder)) return;
    changed.insert(platform::FolderOf(folder));
  }
}

// Whether each sample, read from the archive with the records laid over it as a rollback would
// lay them (the oldest record last, since it holds the bytes from before the update), still has
// its checksum. A journal from another archive fails here.
bool SamplesStillMatch(platform::File& journal, platform::File& archive, const Header& header,
                       const std::vector<SavedRange>& records) {
  for (const Sample& sample : header.samples) {
    if (sample.offset > header.originalLength ||
        sample.length > header.originalLength - sample.offset || sample.length > kSampleLength) {
      return false;
    }
    std::vector<uint8_t> bytes(sample.length);
    if (!ReadExactly(archive, sample.offset, bytes.data(), bytes.size())) return false;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
      const uint64_t from = std::max(sample.offset, record->offset);
      const uint64_t to = std::min(sample.offset + sample.length, record->offset + record->length);
      if (from >= to) continue;
      if (!ReadExactly(journal, record->dataAt + (from - record->offset),
                       bytes.data() + (from - sample.offset),
                       static_cast<std::size_t>(to - from))) {
        return false;
      }
    }
    if (ContinueChecksum(0, bytes.data(), bytes.size()) != sample.checksum) return false;
  }
  return true;
}

}  // namespace

bool RestoreArchive(platform::File& journal, platform::File& archive, const Header& header,
                    const JournalContents& contents) {
  // An update never shrinks the archive.
  if (archive.GetLength() < header.originalLength) return false;
  const std::vector<SavedRange>* records = &contents.ranges;
  if (!SamplesStillMatch(journal, archive, header, *records)) return false;

  // Only the pieces that differ are written back. Most of what the journal saved was never
  // overwritten (the index region is written only at the commit), and writing it again could
  // need room the disk no longer has: a sparse archive's zeros take none until written.
  std::vector<uint8_t> buffer(kCopyChunk);
  std::vector<uint8_t> current(kCopyChunk);
  for (auto record = records->rbegin(); record != records->rend(); ++record) {
    journal.Seek(static_cast<int64_t>(record->dataAt), SeekFrom::begin);
    for (uint64_t done = 0; done < record->length;) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<uint64_t>(record->length - done, buffer.size()));
      if (journal.Read(buffer.data(), piece) != piece) {
        throw platform::FileError("read", journal.GetPath(), "the file ended early");
      }
      const auto at = static_cast<int64_t>(record->offset + done);
      archive.Seek(at, SeekFrom::begin);
      if (archive.Read(current.data(), piece) != piece ||
          !std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(piece),
                      current.begin())) {
        archive.Seek(at, SeekFrom::begin);
        archive.Write(buffer.data(), piece);
      }
      done += piece;
    }
  }
  archive.SetLength(header.originalLength);
  archive.Flush();
  return true;
}

std::optional<std::string> PutStagedFilesInPlace(platform::FileSystem& fs,
                                                 const std::string& installationFolder,
                                                 const std::vector<StagedFile>& files,
                                                 bool firstRun) {
  std::optional<std::string> stuck;
  // The renames are independent (each target is staged once), so the file system may do them
  // side by side; what failed is looked at after, in the journal's order.
  std::vector<std::pair<std::string, std::string>> renames;
  for (const StagedFile& file : files) {
    if (!file.IsRemoval()) {
      renames.emplace_back(installationFolder + file.staging, installationFolder + file.target);
    }
  }
  const std::vector<platform::FileFailure> failures = fs.RenameFiles(renames);
  for (std::size_t i = 0; i < renames.size(); ++i) {
    if (failures[i].kind == platform::FailureKind::none) continue;
    const std::string& staging = renames[i].first;
    const std::string& target = renames[i].second;
    // A staged file an earlier, interrupted run already renamed is gone: it is in place. Any
    // other answer, a look the system refuses included, leaves the update unfinished for the next
    // run; claiming it complete would retire the journal over a file never put in place. In the
    // update's own commit none was renamed before, so one gone was taken away.
    platform::EntryKind left = platform::EntryKind::other;
    if (!firstRun) {
      try {
        left = fs.KindAt(staging);
      } catch (const platform::FileError&) {
      }
    }
    if (left != platform::EntryKind::none && !stuck) {
      stuck = target;
      platform::SetLastFileFailure(failures[i]);  // the caller tells why, as for one rename
      platform::log::Line("cannot put " + platform::PathToUtf8(target) +
                          " in place: " + failures[i].Describe());
    }
  }
  std::set<std::string> emptied;
  for (const StagedFile& file : files) {
    if (!file.IsRemoval()) continue;
    const std::string target = installationFolder + file.target;
    switch (RemoveFileOrLink(fs, target)) {
      case Removal::gone:
        RemoveEmptiedFolders(fs, installationFolder, file.target, emptied);
        break;
      case Removal::stuck:
        // A file the system will not let go of (a folder that refuses it, a file held or locked)
        // stays where it is: the new release is complete without its removal, and a committed
        // update must not wait for one, or no later update of the installation could run.
        break;
      case Removal::leftAlone:
        break;
    }
  }
  SyncFoldersOf(fs, installationFolder, files, std::move(emptied));
  return stuck;
}

void RemoveStagedFiles(platform::FileSystem& fs, const std::string& installationFolder,
                       const std::vector<StagedFile>& files) {
  std::vector<StagedFile> staged;
  for (const StagedFile& file : files) {
    if (file.IsRemoval()) continue;
    const std::string staging = installationFolder + file.staging;
    fs.RemoveFile(staging);  // one never made, or removed by an earlier run, is no error
    staged.push_back(file);
  }
  SyncFoldersOf(fs, installationFolder, staged);
}

void RetireJournal(platform::FileSystem& fs, platform::File& journal, const std::string& path,
                   const Header& header) {
  const std::vector<uint8_t> zeroSector(kSectorSize, 0);
  auto zero = [&](std::size_t copy) {
    journal.Seek(static_cast<int64_t>(copy * kSectorSize), SeekFrom::begin);
    journal.Write(zeroSector.data(), zeroSector.size());
    journal.Flush();
  };
  if (header.version == kFormatVersion) {
    // The older copy first: zeroing the newest first would let the older one count again.
    zero((header.Copy() + 1) % kHeaderCopies);
    zero(header.Copy());
  } else {
    zero(0);  // the only header; records follow it
  }
  journal.Close();
  if (fs.RemoveFile(path)) fs.SyncFolder(platform::FolderOf(path));
}

}  // namespace archive
