#include "archive/ArchiveFormat.h"

#include <algorithm>
#include <cstring>

#include "platform/LittleEndian.h"

namespace archive_format {

using platform::LoadLE32;
using platform::StoreLE32;

void EncodeHeader(const archive::ArchiveHeader& header, uint8_t* out) {
  StoreLE32(out + 0, header.magic);
  StoreLE32(out + 4, header.createdVersion);
  StoreLE32(out + 8, header.version);
  StoreLE32(out + 12, header.indexOffset);
  StoreLE32(out + 16, header.indexSize);
}

archive::ArchiveHeader DecodeHeader(const uint8_t* in) {
  return archive::ArchiveHeader{LoadLE32(in + 0), LoadLE32(in + 4), LoadLE32(in + 8),
                                LoadLE32(in + 12), LoadLE32(in + 16)};
}

void EncodeIndexRecord(const archive::ArchiveIndexEntry& entry, uint8_t* out) {
  std::memset(out, 0, kIndexRecordSize);
  std::memcpy(out, entry.name.data(), std::min<std::size_t>(entry.name.size(), kNameFieldSize));
  StoreLE32(out + kRecordOffsetField, static_cast<uint32_t>(entry.offset));
  StoreLE32(out + kRecordSizeField, static_cast<uint32_t>(entry.size));
}

archive::ArchiveIndexEntry DecodeIndexRecord(const uint8_t* in) {
  const void* nul = std::memchr(in, 0, kNameFieldSize);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - in) : kNameFieldSize;
  return archive::ArchiveIndexEntry{std::string(reinterpret_cast<const char*>(in), length),
                                    static_cast<int32_t>(LoadLE32(in + kRecordOffsetField)),
                                    static_cast<int32_t>(LoadLE32(in + kRecordSizeField))};
}

archive::ArchiveHeader NewArchiveHeader(uint32_t version) {
  return archive::ArchiveHeader{kMagic, version, version, kHeaderSize, kIndexRecordSize};
}

archive::ArchiveIndexEntry NoticeRecord() {
  return archive::ArchiveIndexEntry{kNoticeName, static_cast<int32_t>(kDataStart),
                                    static_cast<int32_t>(kNoticeSize)};
}

archive::ArchiveIndexEntry ReservedExtent() {
  return archive::ArchiveIndexEntry{kReservedName, 0, static_cast<int32_t>(kDataStart)};
}

}  // namespace archive_format
