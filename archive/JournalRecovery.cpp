// Reading a journal back: checking it, restoring the archive from it, and the recovery that runs
// before every update.
#include <algorithm>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveJournal.h"
#include "archive/JournalRestore.h"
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

// The counted records, each inside the original length and the journal and with a checksum that
// matches; nothing when any is not.
std::optional<std::vector<SavedRange>> ReadRecords(platform::File& journal, const Header& header,
                                                   std::vector<uint8_t>& buffer) {
  const uint64_t journalLength = journal.GetLength();
  std::vector<SavedRange> records;
  uint64_t at = kFirstRecordAt;
  for (uint32_t i = 0; i < header.recordCount; ++i) {
    uint8_t head[kRecordHeaderSize];
    if (at > journalLength || journalLength - at < kRecordHeaderSize ||
        !ReadExactly(journal, at, head, sizeof head)) {
      return std::nullopt;
    }
    const SavedRange record{LoadLE64(head), LoadLE64(head + 8), at + kRecordHeaderSize};
    if (record.offset > header.originalLength ||
        record.length > header.originalLength - record.offset ||
        record.length > journalLength - record.dataAt) {
      return std::nullopt;
    }
    uint32_t checksum = RecordChecksumStart(header.nonce, record.offset, record.length);
    for (uint64_t done = 0; done < record.length;) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<uint64_t>(record.length - done, buffer.size()));
      if (journal.Read(buffer.data(), piece) != piece) return std::nullopt;
      checksum = ContinueChecksum(checksum, buffer.data(), piece);
      done += piece;
    }
    if (checksum != platform::LoadLE32(head + 16)) return std::nullopt;
    records.push_back(record);
    at = record.dataAt + record.length;
  }
  return records;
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

bool RestoreArchive(platform::File& journal, platform::File& archive, const Header& header) {
  if (archive.GetLength() < header.originalLength) return false;  // an update never shrinks it
  std::vector<uint8_t> buffer(kCopyChunk);
  const std::optional<std::vector<SavedRange>> records = ReadRecords(journal, header, buffer);
  if (!records || !SamplesStillMatch(journal, archive, header, *records)) return false;

  for (auto record = records->rbegin(); record != records->rend(); ++record) {
    journal.Seek(static_cast<int64_t>(record->dataAt), SeekFrom::begin);
    archive.Seek(static_cast<int64_t>(record->offset), SeekFrom::begin);
    for (uint64_t done = 0; done < record->length;) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<uint64_t>(record->length - done, buffer.size()));
      if (journal.Read(buffer.data(), piece) != piece) {
        throw platform::FileError("read", journal.GetPath(), "the file ended early");
      }
      archive.Write(buffer.data(), piece);
      done += piece;
    }
  }
  archive.SetLength(header.originalLength);
  archive.Flush();
  return true;
}

void RetireJournal(platform::FileSystem& fs, platform::File& journal, const std::string& path) {
  const std::vector<uint8_t> zeroSector(kSectorSize, 0);
  journal.Seek(0, SeekFrom::begin);
  journal.Write(zeroSector.data(), zeroSector.size());
  journal.Flush();
  journal.Close();
  if (fs.RemoveFile(path)) fs.SyncFolder(FolderOf(path));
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
    fs.SyncFolder(FolderOf(journalPath));
    return RecoveryResult::discardedInvalid;
  }
  // A valid journal without its archive: the archive was removed or replaced behind our back.
  if (!archiveOpen) return RecoveryResult::damaged;
  if (!RestoreArchive(journal, archive, *header)) return RecoveryResult::damaged;
  archive.Close();
  RetireJournal(fs, journal, journalPath);
  return RecoveryResult::rolledBack;
}
