// Reading a journal back: checking it, restoring the archive from it, and the recovery that runs
// before every update.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/journal/ArchiveJournal.h"
#include "archive/journal/JournalRecovery.h"
#include "platform/FolderPath.h"
#include "platform/LittleEndian.h"

using namespace journal_format;
using platform::SeekFrom;

namespace {

constexpr std::size_t kCopyChunk = 0x100000;

// Where one counted record's original bytes belong and where they are in the journal.
struct SavedRange {
  uint64_t offset;
  uint64_t length;
  uint64_t dataAt;
};

bool ReadExactly(platform::File& file, uint64_t at, uint8_t* buffer, std::size_t size) {
  file.Seek(static_cast<int64_t>(at), SeekFrom::begin);
  return file.Read(buffer, size) == size;
}

// What the counted records hold: the saved ranges of the archive and the staged plain files.
struct JournalContents {
  std::vector<SavedRange> ranges;
  std::vector<StagedFile> staged;
};

// The counted records, each inside the journal and with a checksum that matches, every saved
// range inside the original length and at most one staged-file list that decodes; nothing when
// any is not.
std::optional<JournalContents> ReadRecords(platform::File& journal, const Header& header,
                                           std::vector<uint8_t>& buffer) {
  const uint64_t journalLength = journal.GetLength();
  JournalContents contents;
  bool stagedSeen = false;
  uint64_t at = kFirstRecordAt;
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
      std::optional<std::vector<StagedFile>> staged = DecodeStagedFiles(list);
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

// Syncs the folders of `files`' targets, each once. A folder that is not there was never made
// (the update stopped before its first file) and holds nothing to sync.
void SyncFoldersOf(platform::FileSystem& fs, const std::string& installationFolder,
                   const std::vector<StagedFile>& files) {
  std::set<std::string> folders;
  for (const StagedFile& file : files)
    folders.insert(platform::FolderOf(installationFolder + file.target));
  for (const std::string& folder : folders) {
    if (fs.Exists(folder)) fs.SyncFolder(folder);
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

std::optional<std::vector<StagedFile>> RestoreArchive(platform::File& journal,
                                                      platform::File& archive,
                                                      const Header& header) {
  // An update never shrinks the archive.
  if (archive.GetLength() < header.originalLength) return std::nullopt;
  std::vector<uint8_t> buffer(kCopyChunk);
  std::optional<JournalContents> contents = ReadRecords(journal, header, buffer);
  if (!contents) return std::nullopt;
  const std::vector<SavedRange>* records = &contents->ranges;
  if (!SamplesStillMatch(journal, archive, header, *records)) return std::nullopt;

  // Only the pieces that differ are written back. Most of what the journal saved was never
  // overwritten (the index region is written only at the commit), and writing it again could
  // need room the disk no longer has: a sparse archive's zeros take none until written.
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
  return std::move(contents->staged);
}

std::optional<std::string> PutStagedFilesInPlace(platform::FileSystem& fs,
                                                 const std::string& installationFolder,
                                                 const std::vector<StagedFile>& files) {
  std::optional<std::string> stuck;
  for (const StagedFile& file : files) {
    const std::string staging = installationFolder + file.staging;
    const std::string target = installationFolder + file.target;
    if (fs.Exists(staging) && !fs.Rename(staging, target) && !stuck) stuck = target;
  }
  SyncFoldersOf(fs, installationFolder, files);
  return stuck;
}

void RemoveStagedFiles(platform::FileSystem& fs, const std::string& installationFolder,
                       const std::vector<StagedFile>& files) {
  for (const StagedFile& file : files) {
    const std::string staging = installationFolder + file.staging;
    if (fs.Exists(staging)) fs.RemoveFile(staging);
  }
  SyncFoldersOf(fs, installationFolder, files);
}

void RetireJournal(platform::FileSystem& fs, platform::File& journal, const std::string& path) {
  const std::vector<uint8_t> zeroSector(kSectorSize, 0);
  journal.Seek(0, SeekFrom::begin);
  journal.Write(zeroSector.data(), zeroSector.size());
  journal.Flush();
  journal.Close();
  if (fs.RemoveFile(path)) fs.SyncFolder(platform::FolderOf(path));
}

RecoveryResult RecoverArchive(platform::FileSystem& fs, const std::string& archivePath) {
  using namespace platform::open_flags;
  const std::string journalPath = archivePath + kJournalSuffix;
  if (!fs.Exists(journalPath)) return RecoveryResult::nothing;

  // The update's own lock: while another updater holds the archive its journal is alive.
  platform::File archive(fs);
  const bool archiveOpen = archive.Open(archivePath, archive_format::kUpdateFlags);
  if (!archiveOpen && fs.Exists(archivePath)) return RecoveryResult::inUse;

  platform::File journal(fs);
  if (!journal.Open(journalPath, modeReadWrite | shareExclusive)) return RecoveryResult::damaged;
  uint8_t sector[kSectorSize];
  const std::optional<Header> header =
      journal.Read(sector, sizeof sector) == sizeof sector ? DecodeHeader(sector) : std::nullopt;
  if (!header) {
    // Never counted a record, or already invalidated after a complete update: the archive holds
    // nothing that this journal could give back.
    journal.Close();
    if (!fs.RemoveFile(journalPath)) return RecoveryResult::damaged;
    fs.SyncFolder(platform::FolderOf(journalPath));
    return RecoveryResult::discardedInvalid;
  }
  // A valid journal without its archive: the archive was removed or replaced behind our back.
  if (!archiveOpen) return RecoveryResult::damaged;
  const std::string installationFolder = InstallationFolderOf(archivePath);
  if (header->state == State::committed) {
    // The archive was written and flushed before the commit; what may be missing is the staged
    // files' renames.
    std::vector<uint8_t> buffer(kCopyChunk);
    const std::optional<JournalContents> contents = ReadRecords(journal, *header, buffer);
    if (!contents) return RecoveryResult::damaged;
    if (PutStagedFilesInPlace(fs, installationFolder, contents->staged)) {
      return RecoveryResult::unfinished;
    }
    archive.Close();
    RetireJournal(fs, journal, journalPath);
    return RecoveryResult::rolledForward;
  }
  const std::optional<std::vector<StagedFile>> staged = RestoreArchive(journal, archive, *header);
  if (!staged) return RecoveryResult::damaged;
  archive.Close();
  RemoveStagedFiles(fs, installationFolder, *staged);
  RetireJournal(fs, journal, journalPath);
  return RecoveryResult::rolledBack;
}
