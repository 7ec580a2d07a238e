#include "archive/ResourceArchive.h"

#include <algorithm>

#include "archive/IndexReader.h"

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

}  // namespace

ResourceArchive::ResourceArchive(platform::FileSystem& fs) : file(fs), fs_(&fs) {}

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
  platform::File out(*fs_);
  if (!out.Open(path, kCreateFlags)) return false;
  uint8_t start[kHeaderSize + kRecordSize];
  EncodeHeader(header, start);
  EncodeRecord(NoticeRecord(), start + kHeaderSize);
  out.Write(start, sizeof start);
  const uint64_t noticeAt = uint64_t{header.indexOffset} + kIndexRegionSize;
  out.SetLength(noticeAt + kNoticeSize);
  out.Seek(static_cast<int64_t>(noticeAt), SeekFrom::begin);
  out.Write(kNoticeText, kNoticeSize);
  return true;
}

bool ResourceArchive::OpenForUpdate(const std::string& path) {
  catalogue_.Clear();
  if (!file.Open(path, kUpdateFlags)) return false;
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  const std::size_t got = file.Read(raw, sizeof raw);
  header = DecodeHeader(raw);
  if (got < sizeof raw) {
    file.Close();
    return false;
  }
  const std::optional<std::vector<ArchiveIndexEntry>> records = ReadIndex(file, header);
  if (!records || !std::all_of(records->begin(), records->end(), IsTrustworthyRecord)) {
    file.Close();
    return false;
  }
  catalogue_.Load(*records);
  if (OccupiedRangesOverlap(catalogue_.Extents())) {
    catalogue_.Clear();
    file.Close();
    return false;
  }
  return true;
}

bool ResourceArchive::PlaceFile(const std::string& name, int32_t size) {
  const std::optional<int32_t> offset =
      catalogue_.Place(name, size, [this] { return static_cast<int64_t>(file.GetLength()); });
  if (!offset) return false;
  file.Seek(*offset, SeekFrom::begin);
  return true;
}

bool ResourceArchive::CommitIndex() {
  const std::vector<ArchiveIndexEntry> records = catalogue_.IndexRecords();
  if (records.size() > kMaxRecords) return false;
  header.magic = kMagic;
  header.indexOffset = kHeaderSize;
  header.indexSize = static_cast<uint32_t>(records.size()) * kRecordSize;
  std::vector<uint8_t> image(header.indexSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EncodeRecord(records[i], image.data() + i * kRecordSize);
  }
  // The index goes first and the header last: a write that fails on the way leaves the old
  // header, so the archive never claims the new version or index size over an old index.
  if (!image.empty()) {
    file.Seek(kHeaderSize, SeekFrom::begin);
    file.Write(image.data(), image.size());
  }
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  file.Seek(0, SeekFrom::begin);
  file.Write(raw, sizeof raw);
  return true;
}
