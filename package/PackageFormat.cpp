/*
 * Converts the footer and directory records between structs and little-endian bytes at fixed
 * offsets, checking neither magic nor sizes nor offsets, so callers must judge decoded values and
 * supply full-size buffers.
 */
#include "package/PackageFormat.h"

#include <algorithm>
#include <cstring>

#include "platform/LittleEndian.h"

namespace package_format {

using platform::LoadLE32;
using platform::StoreLE32;

package::PackageFooter DecodeFooter(const void* at) {
  const auto* bytes = static_cast<const uint8_t*>(at);
  // The values fill PackageFooter in the order its members are declared, so reordering the struct
  // would silently swap them here.
  return {LoadLE32(bytes), LoadLE32(bytes + 4), LoadLE32(bytes + 8), LoadLE32(bytes + 12)};
}

void EncodeFooter(const package::PackageFooter& footer, void* at) {
  auto* bytes = static_cast<uint8_t*>(at);
  StoreLE32(bytes, footer.magic);
  StoreLE32(bytes + 4, footer.newVersion);
  StoreLE32(bytes + 8, footer.minVersion);
  StoreLE32(bytes + 12, footer.entryCount);
}

package::DirectoryRecord DecodeDirectoryRecord(const void* at) {
  const auto* bytes = static_cast<const uint8_t*>(at);
  const auto* field = reinterpret_cast<const char*>(bytes);
  // A field without a NUL is taken as 120 bytes of text; nothing past the field is read.
  const auto* end = static_cast<const char*>(std::memchr(field, '\0', kPathFieldSize));
  package::DirectoryRecord record;
  record.path.assign(field, end ? end : field + kPathFieldSize);
  // The numbers sit at bytes 120, 124 and 128, ending the record at 132.
  record.unpackedSize = LoadLE32(bytes + kPathFieldSize);
  record.packedSize = LoadLE32(bytes + kPathFieldSize + 4);
  record.dataOffset = LoadLE32(bytes + kPathFieldSize + 8);
  return record;
}

void EncodeDirectoryRecord(const package::DirectoryRecord& record, void* at) {
  auto* bytes = static_cast<uint8_t*>(at);
  // Clearing must precede the copy: a 5-byte path leaves bytes 5 to 119 zero, and as the copy
  // stops after 119 bytes, the field's last byte is always NUL.
  std::memset(bytes, 0, kPathFieldSize);
  std::memcpy(bytes, record.path.data(), std::min(record.path.size(), kMaxStoredPathLength));
  StoreLE32(bytes + kPathFieldSize, record.unpackedSize);
  StoreLE32(bytes + kPathFieldSize + 4, record.packedSize);
  StoreLE32(bytes + kPathFieldSize + 8, record.dataOffset);
}

}  // namespace package_format
