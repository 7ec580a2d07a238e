#include "archive/ResourceArchive.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "archive/IndexReader.h"
#include "archive/journal/ArchiveJournal.h"
#include "archive/journal/JournalRecovery.h"
#include "platform/FolderPath.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace archive {

using namespace archive_format;
using platform::SeekFrom;

namespace {

// Of extents in ascending offset order: whether two of those that occupy bytes share any. Placing
// a file behind one of them could then write into the other.
bool OccupiedRangesOverlap(const std::vector<ArchiveIndexEntry>& extents) {
  int64_t end = 0;  // of the occupying extent seen last
  for (const ArchiveIndexEntry& e : extents) {
    if (e.size <= 0) continue;
    if (e.offset < end) return true;
    end = int64_t{e.offset} + e.size;
  }
  return false;
}

// What writing `written` ([start, end) ranges) costs an archive file of `length` bytes (see
// PlacementCost). The journal saves the header and index region first, and every byte below the
// length once: the ranges are joined as an interval union before they are counted.
PlacementCost CostOf(std::vector<std::pair<int64_t, int64_t>> written, int64_t length) {
  PlacementCost cost;
  int64_t end = length;
  for (const auto& [from, to] : written)
    end = std::max(end, to);
  cost.growth = static_cast<uint64_t>(end - length);
  written.emplace_back(0, static_cast<int64_t>(kDataStart));
  std::sort(written.begin(), written.end());
  int64_t covered = 0;  // every byte below this is counted already
  for (const auto& [from, to] : written) {
    const int64_t start = std::max(from, covered);
    const int64_t stop = std::min(to, length);
    if (stop > start) cost.saved += static_cast<uint64_t>(stop - start);
    covered = std::max(covered, to);
  }
  return cost;
}

}  // namespace

ResourceArchive::ResourceArchive(platform::FileSystem& fs) : fs_(&fs), file_(fs) {}

ResourceArchive::~ResourceArchive() {
  Close();
}

bool ResourceArchive::ReadHeader(const std::string& path) {
  platform::File reader(*fs_);
  if (!reader.Open(path, kReadHeaderFlags)) return false;
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  const std::size_t got = reader.Read(raw, sizeof raw);
  header = DecodeHeader(raw);
  return got == sizeof raw;
}

bool ResourceArchive::CreateEmpty(const std::string& path, uint32_t version) {
  header = NewArchiveHeader(version);
  // A name that leads to something other than a regular file (a folder, a pipe, a device) is no
  // archive to replace. A dangling link leads nowhere and is replaced like a missing file_.
  if (fs_->Exists(path)) {
    platform::File existing(*fs_);
    if (!existing.Open(path, kReadHeaderFlags)) return false;
  }
  // The archive is made under a name of its own and renamed into place, so nothing is ever
  // created or truncated through a link at `path`: the rename replaces the link itself.
  const std::string building = path + kCreatingSuffix;
  platform::File out(*fs_);
  if (!platform::CreateFresh(out, building, kCreateFlags)) return false;
  try {
    uint8_t start[kHeaderSize + kIndexRecordSize];
    EncodeHeader(header, start);
    EncodeIndexRecord(NoticeRecord(), start + kHeaderSize);
    out.Write(start, sizeof start);
    const uint64_t noticeAt = uint64_t{header.indexOffset} + kIndexRegionSize;
    out.SetLength(noticeAt + kNoticeSize);
    out.Seek(static_cast<int64_t>(noticeAt), SeekFrom::begin);
    out.Write(kNoticeText, kNoticeSize);
    // Durable before it has the archive's name, so a power loss never leaves a hollow archive.
    out.Flush();
    out.Close();
  } catch (...) {
    out.Close();
    fs_->RemoveFile(building);
    throw;
  }
  if (!fs_->Rename(building, path)) {
    fs_->RemoveFile(building);
    return false;
  }
  fs_->SyncFolder(platform::FolderOf(path));
  return true;
}

OpenResult ResourceArchive::OpenForUpdate(const std::string& path, Journaling journaling) {
  const bool journaled = journaling == Journaling::journaled;
  Close();
  filesPending_ = false;
  catalogue_.Clear();
  if (journaled) {
    const RecoveryResult recovered = RecoverArchive(*fs_, path);
    if (recovered == RecoveryResult::inUse) {
      return {OpenRefusal::inUse, "another program has " + path + " open for writing"};
    }
    if (recovered != RecoveryResult::nothing && recovered != RecoveryResult::rolledBack &&
        recovered != RecoveryResult::rolledForward &&
        recovered != RecoveryResult::discardedInvalid) {
      OpenResult refused{OpenRefusal::updateUnfinished,
                         "the journal of an earlier update of " + path + " was not recovered"};
      refused.recovery = recovered;
      return refused;
    }
  }
  platform::ClearLastFileFailure();
  if (!file_.Open(path, kUpdateFlags)) {
    OpenResult refused{OpenRefusal::cannotOpen, platform::LastFileFailure().Describe()};
    refused.failure = platform::LastFileFailure();
    // Two updates of one archive: the second finds it held (Windows: shared for reading only).
    if (refused.failure.kind == platform::FailureKind::held) {
      refused.refusal = OpenRefusal::inUse;
      refused.detail = "another program holds " + path + " (" + refused.detail + ")";
    }
    return refused;
  }
  try {
    if (std::optional<std::string> problem = LoadCatalogue()) {
      return {OpenRefusal::damaged, "the archive " + path + " is damaged: " + *problem};
    }
    // The journal is made before anything is written, so that an update that cannot have one
    // (a journal of an earlier update in the way, a folder that refuses new files) never begins.
    if (journaled && !(journal_ = ArchiveJournal::Begin(*fs_, path, file_))) {
      catalogue_.Clear();
      file_.Close();
      OpenResult refused{
          OpenRefusal::journalNotCreated,
          "the journal of " + path + " cannot be made: " + platform::LastFileFailure().Describe()};
      refused.failure = platform::LastFileFailure();
      // A journal made a moment ago by another update of the same archive.
      if (refused.failure.kind == platform::FailureKind::held) refused.refusal = OpenRefusal::inUse;
      return refused;
    }
  } catch (...) {
    // However the open ends, a refused archive stays closed, so no other opener stays locked out.
    catalogue_.Clear();
    file_.Close();
    throw;
  }
  path_ = path;
  journaled_ = journaled;
  return {};
}

std::optional<std::string> ResourceArchive::LoadCatalogue() {
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  const std::size_t got = file_.Read(raw, sizeof raw);
  header = DecodeHeader(raw);
  // An index that overlaps the header, or of which not one record can be read where the header
  // puts it (past the end of the file), would come out empty, and the update would place new
  // files over every file stored so far.
  std::optional<std::string> problem;
  if (got < sizeof raw) {
    problem = "it holds " + std::to_string(got) + " bytes, fewer than a header";
  } else if (header.indexSize >= kIndexRecordSize && header.indexOffset < kHeaderSize) {
    problem = "its index overlaps its header";
  } else if (const std::optional<std::vector<ArchiveIndexEntry>> records = ReadIndex(file_, header);
             !records) {
    problem = "its index size " + std::to_string(static_cast<int32_t>(header.indexSize)) +
              " is negative or larger than the index region";
  } else if (records->empty() && header.indexSize >= kIndexRecordSize) {
    problem = "no record of its index can be read";
  } else if (const auto bad = std::find_if(
                 records->begin(), records->end(),
                 [](const ArchiveIndexEntry& record) { return !IsTrustworthyRecord(record); });
             bad != records->end()) {
    problem = "the record of " + bad->name + " lies outside the data area";
  } else {
    catalogue_.Load(*records);
    if (OccupiedRangesOverlap(catalogue_.Extents())) {
      catalogue_.Clear();
      problem = "two of its records overlap";
    }
  }
  if (problem) file_.Close();
  return problem;
}

PlaceResult ResourceArchive::PlaceFile(const std::string& name, int32_t size, OldBytes oldBytes) {
  const std::lock_guard<std::mutex> held(fileUse_);
  const PlaceResult placed = catalogue_.Place(
      name, size, [this] { return static_cast<int64_t>(file_.GetLength()); }, oldBytes);
  if (!placed) return placed;
  const int32_t offset = *placed.offset();
  if (journaled_) Protect(static_cast<uint64_t>(offset), static_cast<uint64_t>(size));
  file_.Seek(offset, SeekFrom::begin);
  // A file placed right behind the previous one (as files appended at the archive's end are) joins
  // its range, so that many small files go to write-back in a few large requests, not one each.
  // Placed elsewhere, the previous file is complete: what is left of it goes to write-back now, so
  // the commit's flush finds little left.
  if (writeBack_.placed && writeBack_.to == static_cast<uint64_t>(offset)) return placed;
  if (writeBack_.placed && writeBack_.to > writeBack_.from) {
    file_.StartWriteBack(writeBack_.from, writeBack_.to - writeBack_.from);
  }
  writeBack_ = {true, static_cast<uint64_t>(offset), static_cast<uint64_t>(offset)};
  return placed;
}

std::optional<std::size_t> ResourceArchive::FirstRefusedPlacement(
    const std::vector<Placement>& files, PlacementCost* cost) {
  ArchiveCatalogue trial = catalogue_;
  const int64_t length = file_.IsOpen() ? static_cast<int64_t>(file_.GetLength()) : 0;
  // The ranges the placements write, [start, end).
  std::vector<std::pair<int64_t, int64_t>> written;
  written.reserve(files.size() + 1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Placement& placement = files[i];
    if (placement.size < 0 || placement.size > INT32_MAX) return i;
    const PlaceResult placed = trial.Place(
        placement.name, static_cast<int32_t>(placement.size), [length] { return length; },
        placement.oldBytes);
    if (!placed) return i;
    if (placement.size > 0)
      written.emplace_back(*placed.offset(), *placed.offset() + placement.size);
  }
  if (cost) *cost = CostOf(std::move(written), length);
  return std::nullopt;
}

bool ResourceArchive::Forget(const std::string& name) {
  return file_.IsOpen() && catalogue_.Forget(name);
}

ArchiveJournal& ResourceArchive::Journal() {
  // After a commit, further writes are a new update with a new journal.
  if (!journal_ && !(journal_ = ArchiveJournal::Begin(*fs_, path_, file_))) {
    throw platform::FileError("create", path_ + kJournalSuffix,
                              "a journal of an earlier update is in the way");
  }
  return *journal_;
}

std::string ResourceArchive::StagingNameOf(const std::string& target) {
  if (!journaled_) throw std::logic_error("staged files need a journaled update");
  return Journal().StagingNameOf(target);
}

void ResourceArchive::RecordStagedFiles(std::vector<journal_format::StagedFile> files) {
  if (!journaled_) throw std::logic_error("staged files need a journaled update");
  WritingJournal().RecordStagedFiles(std::move(files));
}

ArchiveJournal& ResourceArchive::WritingJournal() {
  // The header and the whole index region are the journal's first record, saved only when the
  // update first records or writes anything: an update refused before (an entry that cannot land,
  // a disk without room for it) has cost the disk no more than the journal's empty header copies.
  ArchiveJournal& journal = Journal();
  if (!journal.Protects(0, archive_format::kDataStart)) {
    journal.Protect(file_, 0, archive_format::kDataStart);
  }
  return journal;
}

void ResourceArchive::Write(const void* data, std::size_t size) {
  if (journaled_) {
    const uint64_t at = file_.Seek(0, SeekFrom::current);
    if (!journal_ || !journal_->Protects(at, size)) {
      Protect(at, size);
      file_.Seek(static_cast<int64_t>(at), SeekFrom::begin);
    }
  }
  file_.Write(data, size);
  if (!writeBack_.placed) return;
  // The writes of a placed file follow each other from its offset, so the range grows at its end.
  writeBack_.to += size;
  if (writeBack_.to - writeBack_.from >= kWriteBackBytes) {
    file_.StartWriteBack(writeBack_.from, writeBack_.to - writeBack_.from);
    writeBack_.from = writeBack_.to;
  }
}

void ResourceArchive::WritePlaced(uint64_t offset, const void* data, std::size_t size) {
  const std::lock_guard<std::mutex> held(fileUse_);
  // PlaceFile saved the placed range already; this guards a write outside it all the same.
  if (journaled_ && (!journal_ || !journal_->Protects(offset, size))) Protect(offset, size);
  file_.Seek(static_cast<int64_t>(offset), SeekFrom::begin);
  file_.Write(data, size);
}

void ResourceArchive::StartWriteBack(uint64_t offset, uint64_t length) {
  const std::lock_guard<std::mutex> held(fileUse_);
  file_.StartWriteBack(offset, length);
}

void ResourceArchive::PlacedFileWritten(uint64_t from, uint64_t end) {
  const std::lock_guard<std::mutex> held(fileUse_);
  if (!(wholeFiles_.placed && wholeFiles_.to == from)) {
    if (wholeFiles_.placed && wholeFiles_.to > wholeFiles_.from) {
      file_.StartWriteBack(wholeFiles_.from, wholeFiles_.to - wholeFiles_.from);
    }
    wholeFiles_ = {true, from, from};
  }
  wholeFiles_.to = end;
  if (wholeFiles_.to - wholeFiles_.from >= kWriteBackBytes) {
    file_.StartWriteBack(wholeFiles_.from, wholeFiles_.to - wholeFiles_.from);
    wholeFiles_.from = wholeFiles_.to;
  }
}

void ResourceArchive::Protect(uint64_t offset, uint64_t size) {
  WritingJournal().Protect(file_, offset, size);
}

void ResourceArchive::Flush() {
  file_.Flush();
}

void ResourceArchive::Close() noexcept {
  if (journal_) {
    // A rollback that fails leaves the journal on disk, and the next run's recovery finishes it;
    // it is never silent: the log says what failed.
    const bool committed = journal_->Committed();
    try {
      if (!journal_->RollBack(file_) && !committed) {
        platform::log::Line("the rollback of " + platform::PathToUtf8(path_) +
                            " could not read its journal back; the journal stays for the next "
                            "run's recovery");
      }
    } catch (const std::exception& error) {
      platform::log::Line("the rollback of " + platform::PathToUtf8(path_) + " failed (" +
                          error.what() + "); the journal stays for the next run's recovery");
    } catch (...) {
      platform::log::Line("the rollback of " + platform::PathToUtf8(path_) +
                          " failed; the journal stays for the next run's recovery");
    }
    journal_.reset();
  }
  journaled_ = false;
  writeBack_ = {};
  wholeFiles_ = {};
  file_.Close();
}

bool ResourceArchive::CommitIndex() {
  writeBack_ = {};
  wholeFiles_ = {};
  const std::vector<ArchiveIndexEntry> records = catalogue_.IndexRecords();
  if (records.size() > kMaxRecords) return false;
  header.magic = kMagic;
  header.indexOffset = kHeaderSize;
  header.indexSize = static_cast<uint32_t>(records.size()) * kIndexRecordSize;
  std::vector<uint8_t> image(header.indexSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EncodeIndexRecord(records[i], image.data() + i * kIndexRecordSize);
  }
  // The index goes first and the header last: a write that fails on the way leaves the old
  // header, so the archive never claims the new version or index size over an old index.
  if (!image.empty()) {
    file_.Seek(kHeaderSize, SeekFrom::begin);
    Write(image.data(), image.size());
  }
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  file_.Seek(0, SeekFrom::begin);
  Write(raw, sizeof raw);
  if (journaled_) {
    // The commit point: from here on the update cannot be undone. A journal whose staged files
    // could not all be put in place stays on disk, committed, for the next run to complete.
    filesPending_ = !journal_->Finish(file_);
    journal_.reset();
  }
  return true;
}

}  // namespace archive
