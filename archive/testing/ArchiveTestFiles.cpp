/*
 * Builds archive images in memory and reads them back with plain little-endian loads at fixed
 * positions. MakeArchive writes records as given, even impossible ones, so that tests can produce
 * damaged indexes; data is filled in only where it fits. On the reading side, StoredFile searches
 * what IndexOf lists, which in turn takes its bounds from HeaderOf and each record from RecordOf.
 */
#include "archive/testing/ArchiveTestFiles.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/LittleEndian.h"

void PrintTo(const archive::ArchiveIndexEntry& entry, std::ostream* out) {
  *out << "{" << entry.name << ", 0x" << std::hex << entry.offset << std::dec << ", " << entry.size
       << "}";
}

namespace archive_testing {

using namespace archive_format;
using platform::LoadLE32;
using platform::StoreLE32;

namespace {

// Records with data beyond this are written, but the file does not grow to hold their data.
constexpr int64_t kLongestTestArchive = kDataStart + 16 * 1024 * 1024;

// Decides both how long the image gets and which records are filled, so the fill cannot run past
// the end.
bool HasDataInFile(const archive::ArchiveIndexEntry& r) {
  return r.offset >= static_cast<int64_t>(kDataStart) && r.size > 0 &&
         int64_t{r.offset} + r.size <= kLongestTestArchive;
}

}  // namespace

Bytes MakeArchive(const std::vector<archive::ArchiveIndexEntry>& records,
                  std::optional<uint32_t> indexSize) {
  uint64_t length = kDataStart;
  for (const auto& r : records) {
    if (HasDataInFile(r))
      length = std::max<uint64_t>(length, uint64_t(r.offset) + uint64_t(r.size));
  }
  // The zeros also serve as the padding behind names and as the unused rest of the index region.
  Bytes out(length, 0);
  StoreLE32(&out[0], kMagic);
  StoreLE32(&out[4], 7);
  StoreLE32(&out[8], 8);
  StoreLE32(&out[12], kHeaderSize);
  StoreLE32(&out[16], indexSize.value_or(static_cast<uint32_t>(records.size() * kIndexRecordSize)));
  // Records past kMaxRecords are not written, though the default index size still counts them.
  for (std::size_t i = 0; i < records.size() && i < kMaxRecords; ++i) {
    uint8_t* at = &out[kHeaderSize + i * kIndexRecordSize];
    // A name of 120 bytes or more fills the field and leaves no NUL.
    std::memcpy(at, records[i].name.data(), std::min<std::size_t>(records[i].name.size(), 120));
    StoreLE32(at + 120, static_cast<uint32_t>(records[i].offset));
    StoreLE32(at + 124, static_cast<uint32_t>(records[i].size));
    if (HasDataInFile(records[i])) {
      std::memset(&out[records[i].offset], static_cast<int>(i + 1), records[i].size);
    }
  }
  return out;
}

archive::ArchiveHeader HeaderOf(const Bytes& archive) {
  if (archive.size() < kHeaderSize) return archive::ArchiveHeader{};
  return archive::ArchiveHeader{LoadLE32(&archive[0]), LoadLE32(&archive[4]), LoadLE32(&archive[8]),
                                LoadLE32(&archive[12]), LoadLE32(&archive[16])};
}

archive::ArchiveIndexEntry RecordOf(const Bytes& archive, std::size_t number) {
  const uint8_t* at = &archive[kHeaderSize + number * kIndexRecordSize];
  // The limit keeps a name without a NUL from running into the offset field.
  const std::size_t length = strnlen(reinterpret_cast<const char*>(at), 120);
  return archive::ArchiveIndexEntry{std::string(reinterpret_cast<const char*>(at), length),
                                    static_cast<int32_t>(LoadLE32(at + 120)),
                                    static_cast<int32_t>(LoadLE32(at + 124))};
}

std::vector<archive::ArchiveIndexEntry> IndexOf(const Bytes& archive) {
  std::vector<archive::ArchiveIndexEntry> out;
  const uint64_t end =
      std::min<uint64_t>(uint64_t{kHeaderSize} + HeaderOf(archive).indexSize, archive.size());
  // A record is listed only if it fits whole: an indexSize of 200 ends at 220, so the first record
  // (20 to 148) counts and the second (to 276) does not.
  for (std::size_t i = 0; kHeaderSize + (i + 1) * uint64_t{kIndexRecordSize} <= end; ++i) {
    out.push_back(RecordOf(archive, i));
  }
  return out;
}

std::optional<Bytes> StoredFile(const Bytes& archive, const std::string& name) {
  for (const archive::ArchiveIndexEntry& r : IndexOf(archive)) {
    if (r.name != name) continue;
    // Negative values are ruled out first, as the casts would turn them into huge ones. The first
    // record of the name decides, even if a later one would fit.
    if (r.size < 0 || r.offset < 0 || uint64_t(r.offset) + uint64_t(r.size) > archive.size()) {
      return std::nullopt;
    }
    return Bytes(archive.begin() + r.offset, archive.begin() + r.offset + r.size);
  }
  return std::nullopt;
}

std::string Describe(const std::vector<archive::ArchiveIndexEntry>& entries) {
  std::ostringstream out;
  for (const auto& e : entries) {
    out << "\n  ";
    PrintTo(e, &out);
  }
  return out.str();
}

}  // namespace archive_testing
