/*
 * Bounds the index size that a header claims, reads that many bytes at once and decodes them
 * record by record.
 */
#include "archive/IndexReader.h"

#include <cstdint>

namespace archive {

using namespace archive_format;

std::optional<std::vector<ArchiveIndexEntry>> ReadIndex(platform::File& file,
                                                        const ArchiveHeader& header) {
  const int32_t indexSize = static_cast<int32_t>(header.indexSize);
  if (indexSize < 0 || header.indexSize > kIndexRegionSize) return std::nullopt;
  std::vector<uint8_t> buffer(header.indexSize);
  file.Seek(header.indexOffset, platform::SeekFrom::begin);
  // A size of 0 skips the read and gives an empty list, not nullopt.
  const std::size_t got = buffer.empty() ? 0 : file.Read(buffer.data(), buffer.size());
  std::vector<ArchiveIndexEntry> records;
  records.reserve(got / kIndexRecordSize);
  // Bounded by `got`, since the buffer behind a short read holds only its zero fill.
  for (std::size_t at = 0; at + kIndexRecordSize <= got; at += kIndexRecordSize) {
    records.push_back(DecodeIndexRecord(buffer.data() + at));
  }
  return records;
}

}  // namespace archive
