// Writing the journal of a live update.
#include "archive/journal/ArchiveJournal.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/journal/JournalSteps.h"
#include "platform/FolderPath.h"
#include "platform/LittleEndian.h"

namespace archive {

using namespace journal_format;
using platform::SeekFrom;

namespace {

using namespace platform::open_flags;
constexpr uint32_t kCreateJournal = modeCreate | modeCreateNew | modeReadWrite | shareExclusive;
constexpr std::size_t kCopyChunk = 0x100000;

uint64_t RandomNonce() {
  std::random_device device;
  return uint64_t{device()} << 32 | device();
}

// Up to kMaxSamples pieces of the data area, spread from its start to its end.
std::vector<Sample> TakeSamples(const platform::File& archive, uint64_t length) {
  std::vector<Sample> samples;
  if (length <= archive_format::kDataStart) return samples;
  const uint64_t area = length - archive_format::kDataStart;
  const uint32_t pieceLength = static_cast<uint32_t>(std::min<uint64_t>(area, kSampleLength));
  // An area of up to 512 bytes is covered by a single piece. A larger one gets eight, which
  // overlap when it is small: for 600 bytes the steps are 88 * i / 7, so 0, 12, 25 and on to 88,
  // and the last piece ends exactly at 600.
  const std::size_t count = area == pieceLength ? 1 : kMaxSamples;
  std::vector<uint8_t> piece(pieceLength);
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t step = count == 1 ? 0 : (area - pieceLength) * i / (count - 1);
    const uint64_t offset = archive_format::kDataStart + step;
    archive.Seek(static_cast<int64_t>(offset), SeekFrom::begin);
    if (archive.Read(piece.data(), pieceLength) != pieceLength) {
      throw platform::FileError("read", archive.GetPath(), "the file ended early");
    }
    samples.push_back({offset, pieceLength, ContinueChecksum(0, piece.data(), pieceLength)});
  }
  return samples;
}

}  // namespace

ArchiveJournal::ArchiveJournal(platform::FileSystem& fs, std::string path,
                               std::optional<std::string> installationFolder)
    : fs_(fs),
      path_(std::move(path)),
      file_(fs),
      installationFolder_(std::move(installationFolder)) {}

// Retires nothing: a journal that was neither finished nor rolled back stays on disk for a later
// recovery.
ArchiveJournal::~ArchiveJournal() = default;

std::unique_ptr<ArchiveJournal> ArchiveJournal::Begin(platform::FileSystem& fs,
                                                      const std::string& archivePath,
                                                      const platform::File& archive) {
  std::unique_ptr<ArchiveJournal> journal(
      new ArchiveJournal(fs, archivePath + kJournalSuffix, InstallationFolderOf(archivePath)));
  // The header is filled in before the file is created, so a failed read of the archive leaves no
  // journal behind. The samples have to be taken now, while the archive still holds its original
  // bytes.
  journal->header_.nonce = RandomNonce();
  journal->header_.originalLength = archive.GetLength();
  journal->header_.samples = TakeSamples(archive, journal->header_.originalLength);
  if (journal->installationFolder_) {
    journal->header_.installation = InstallationAt(fs, *journal->installationFolder_);
  }
  if (!journal->file_.Open(journal->path_, kCreateJournal)) return nullptr;
  try {
    // Until the first count is written both header copies are zero, which no recovery trusts.
    const std::vector<uint8_t> zeroSectors(kFirstRecordAt, 0);
    journal->file_.Write(zeroSectors.data(), zeroSectors.size());
  } catch (...) {
    // Nothing in the archive has changed yet, so the journal protects nothing.
    journal->file_.Close();
    fs.RemoveFile(journal->path_);
    throw;
  }
  return journal;
}

// Bytes past the original length need no record, so the range is clipped there and an empty rest
// counts as protected. One saved range is enough to look at, because Protect merges ranges that
// touch: with 0-100 and 200-300 saved, [50, 90) lies inside the first, while [50, 150) runs past
// its end.
bool ArchiveJournal::Protects(uint64_t offset, uint64_t length) const {
  const uint64_t end = std::min(offset + length, header_.originalLength);
  if (offset >= end) return true;
  auto next = saved_.upper_bound(offset);
  if (next == saved_.begin()) return false;
  return std::prev(next)->second >= end;
}

// Walks the saved ranges from `offset` on and collects the gaps. With 100-200 and 300-400 saved, a
// call for [150, 350) skips from 150 to 200, notes the gap 200-300 and jumps to 400, past the end.
// That gap becomes one record, and the merge below leaves a single range, 100-400.
void ArchiveJournal::Protect(platform::File& archive, uint64_t offset, uint64_t length) {
  const uint64_t end = std::min(offset + length, header_.originalLength);
  std::vector<std::pair<uint64_t, uint64_t>> parts;  // not yet saved, [start, end)
  uint64_t at = offset;
  auto next = saved_.upper_bound(at);
  if (next != saved_.begin()) at = std::max(at, std::prev(next)->second);
  for (; at < end; ++next) {
    if (next == saved_.end() || next->first >= end) {
      parts.emplace_back(at, end);
      break;
    }
    if (next->first > at) parts.emplace_back(at, next->first);
    at = std::max(at, next->second);
  }
  if (parts.empty()) return;

  // The gaps are all appended before one count covers them, so they share its flushes. saved_
  // changes only after that: if an append or a flush throws, Protects still answers no for these
  // ranges.
  for (const auto& [start, stop] : parts)
    AppendRecord(archive, start, stop - start);
  CountRecords(static_cast<uint32_t>(parts.size()));

  for (const auto& [start, stop] : parts) {
    uint64_t from = start;
    uint64_t to = stop;
    // A part overlaps no saved range, so it can only touch one that ends at its start or begins at
    // its stop. Merging both keeps the saved ranges disjoint with gaps between them, which
    // Protects relies on.
    auto after = saved_.lower_bound(start);
    if (after != saved_.begin() && std::prev(after)->second == start) {
      from = std::prev(after)->first;
      saved_.erase(std::prev(after));
    }
    after = saved_.find(stop);
    if (after != saved_.end()) {
      to = after->second;
      saved_.erase(after);
    }
    saved_[from] = to;
  }
}

void ArchiveJournal::CountRecords(uint32_t count) {
  // Without this flush the higher count could reach the disk before the records, and after a power
  // loss it would cover records that are not there.
  file_.Flush();
  if (!folderSynced_) {
    // The journal's name must outlive a power loss as surely as its bytes.
    fs_.SyncFolder(platform::FolderOf(path_));
    folderSynced_ = true;
  }
  header_.recordCount += count;
  WriteHeader();
  file_.Flush();
}

std::string ArchiveJournal::StagingNameOf(const std::string& target) const {
  return journal_format::StagingNameOf(target, header_.nonce);
}

void ArchiveJournal::RecordStagedFiles(std::vector<StagedFile> files) {
  if (!staged_.empty()) throw std::logic_error("staged files are recorded once per update");
  if (files.empty()) return;
  if (!installationFolder_) {
    throw std::logic_error("only an installation's patch archive stages plain files");
  }
  const std::vector<uint8_t> data = EncodeStagedFiles(files);
  // Recovery trusts no longer list, and no name it would not have made itself. A removal the
  // commit made but recovery would refuse would leave a committed journal that nothing completes.
  if (files.size() > kMaxStagedFiles || !DecodeStagedFiles(data, header_)) {
    throw platform::FileError("write", path_,
                              files.size() > kMaxStagedFiles
                                  ? "the update has too many plain files"
                                  : "the journal cannot hold the name of a plain file");
  }
  for (const StagedFile& file : files) {
    if (file.IsRemoval() && !IsTrustedTarget(file.target)) {
      throw platform::FileError("write", path_, "the update may not remove " + file.target);
    }
  }
  // The list is laid out like any other record, with the marker as its offset. Its data is already
  // in memory, so the checksum is known and the head can be written first, unlike in AppendRecord.
  uint8_t head[kRecordHeaderSize];
  platform::StoreLE64(head, kStagedListOffset);
  platform::StoreLE64(head + 8, data.size());
  platform::StoreLE32(
      head + 16,
      ContinueChecksum(RecordChecksumStart(header_.nonce, kStagedListOffset, data.size()),
                       data.data(), data.size()));
  file_.Seek(static_cast<int64_t>(end_), SeekFrom::begin);
  file_.Write(head, sizeof head);
  file_.Write(data.data(), data.size());
  end_ += kRecordHeaderSize + data.size();
  CountRecords(1);
  // Set after the count is durable, because Finish and RollBack act on staged_ and must find the
  // same list in the journal.
  staged_ = std::move(files);
}

void ArchiveJournal::AppendRecord(platform::File& archive, uint64_t offset, uint64_t length) {
  // The record's header carries the checksum of its data, so it is written last.
  uint8_t head[kRecordHeaderSize] = {};
  file_.Seek(static_cast<int64_t>(end_), SeekFrom::begin);
  file_.Write(head, sizeof head);
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<uint64_t>(length, kCopyChunk)));
  uint32_t checksum = RecordChecksumStart(header_.nonce, offset, length);
  archive.Seek(static_cast<int64_t>(offset), SeekFrom::begin);
  for (uint64_t left = length; left > 0;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size()));
    if (archive.Read(buffer.data(), piece) != piece) {
      throw platform::FileError("read", archive.GetPath(), "the file ended early");
    }
    checksum = ContinueChecksum(checksum, buffer.data(), piece);
    file_.Write(buffer.data(), piece);
    left -= piece;
  }
  platform::StoreLE64(head, offset);
  platform::StoreLE64(head + 8, length);
  platform::StoreLE32(head + 16, checksum);
  file_.Seek(static_cast<int64_t>(end_), SeekFrom::begin);
  file_.Write(head, sizeof head);
  // Moves only once the record is complete. After a throw above, end_ still points at this
  // record's start, and the next record overwrites the partial one.
  end_ += kRecordHeaderSize + length;
}

void ArchiveJournal::WriteHeader() {
  // The sequence starts at 0 and is raised first, so the first header written has number 1 and
  // goes to the second sector, number 2 goes to the first, and so on in turn. The flush is left to
  // the callers, CountRecords and Finish.
  ++header_.sequence;
  uint8_t sector[kSectorSize];
  EncodeHeader(header_, sector);
  file_.Seek(static_cast<int64_t>(header_.Copy() * kSectorSize), SeekFrom::begin);
  file_.Write(sector, sizeof sector);
}

bool ArchiveJournal::Finish(platform::File& archive) {
  // The archive has to be durable before the journal is committed or retired, since after that its
  // old bytes are no longer put back.
  archive.Flush();
  if (!staged_.empty()) {
    // The commit point. The staged files and their names are durable (the caller flushed them
    // and synced their folders), and so is the archive: from here on, recovery finishes.
    header_.state = State::committed;
    WriteHeader();
    file_.Flush();
    committed_ = true;
    if (PutStagedFilesInPlace(fs_, *installationFolder_, staged_, /*firstRun=*/true)) return false;
  }
  Retire();
  return true;
}

bool ArchiveJournal::RollBack(platform::File& archive) {
  // After the commit some targets may already be replaced, and the journal holds no old bytes of
  // plain files to restore them from.
  if (committed_) return false;
  const std::optional<JournalContents> contents = ReadJournal(file_, header_);
  if (!contents || !RestoreArchive(file_, archive, header_, *contents)) return false;
  // Staged files go before the journal does: if the process stops in between, the journal is still
  // there to name them.
  if (!staged_.empty()) RemoveStagedFiles(fs_, *installationFolder_, staged_);
  Retire();
  return true;
}

void ArchiveJournal::Retire() {
  if (retired_) return;
  RetireJournal(fs_, file_, path_, header_);
  retired_ = true;
}

}  // namespace archive
