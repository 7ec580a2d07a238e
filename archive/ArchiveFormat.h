// The resource archive's on-disk format, named once.
//
// Layout: a 20-byte header, then a fixed index region of 0x200000 bytes (room for 16384 records
// of 128 bytes; the first `indexSize` bytes are the index), then the data area from 0x200014 on.
// Every integer is unsigned 32-bit little-endian; offsets and sizes stay below 2^31, so the
// catalogue handles them as signed 32-bit values. doc/archive-format.md has the byte tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/File.h"

namespace archive {

// The 20-byte header at offset 0, fields in file order.
struct ArchiveHeader {
  uint32_t magic;
  uint32_t createdVersion;
  uint32_t version;
  uint32_t indexOffset;
  uint32_t indexSize;
};

// One index record: a stored file's name (GBK bytes, at most 120), its first byte and its length.
struct ArchiveIndexEntry {
  std::string name;
  int32_t offset;
  int32_t size;

  friend bool operator==(const ArchiveIndexEntry&, const ArchiveIndexEntry&) = default;
};

// The name a new archive is written under before it is renamed into place: "Patch0.qlp.creating".
// One left behind by a crash is replaced by the next creation.
inline constexpr char kCreatingSuffix[] = ".creating";

}  // namespace archive

namespace archive_format {

// Where an installation keeps its patch archive, below the installation folder.
inline constexpr char kInstalledPatchArchive[] = "Data/Patch0.qlp";

inline constexpr uint32_t kMagic = 0x5041434B;  // "KCAP" on disk
inline constexpr uint32_t kHeaderSize = 20;
inline constexpr uint32_t kIndexRecordSize = 128;
inline constexpr uint32_t kNameFieldSize = 120;
// The name field always keeps room for its NUL in the records we write.
inline constexpr uint32_t kMaxNameLength = kNameFieldSize - 1;
inline constexpr uint32_t kRecordOffsetField = 120;
inline constexpr uint32_t kRecordSizeField = 124;
inline constexpr uint32_t kIndexRegionSize = 0x200000;
inline constexpr uint32_t kMaxRecords = kIndexRegionSize / kIndexRecordSize;  // 16384
inline constexpr uint32_t kDataStart = kHeaderSize + kIndexRegionSize;        // 0x200014
inline constexpr int64_t kMaxEnd = 0x7FFFFFFF;  // no stored byte lies at or past 2^31 - 1

// In memory the header and the index region are covered by this extent, so that first-fit
// placement never puts data there. It is never written as a record.
inline constexpr char kReservedName[] = "HeaderFileName";

// A new archive stores one file: a short notice at the start of the data area.
inline constexpr char kNoticeName[] = "Quillmarks";
inline constexpr char kNoticeText[] = "Resource archive. Files here are kept by the updater.";
inline constexpr uint32_t kNoticeSize = sizeof kNoticeText;  // 53 characters and the NUL
static_assert(kNoticeSize == 54);
inline constexpr uint32_t kNewArchiveLength = kDataStart + kNoticeSize;  // 0x20004A
static_assert(kNewArchiveLength == 0x20004A);

// Open modes: header reads share everything (0x40), creation is exclusive and truncates
// (0x1001), updates read and write and let others only read (0x22).
inline constexpr uint32_t kReadHeaderFlags =
    platform::open_flags::modeRead | platform::open_flags::shareDenyNone;
inline constexpr uint32_t kCreateFlags =
    platform::open_flags::modeCreate | platform::open_flags::modeWrite;
inline constexpr uint32_t kUpdateFlags =
    platform::open_flags::modeReadWrite | platform::open_flags::shareDenyWrite;
static_assert(kReadHeaderFlags == 0x40 && kCreateFlags == 0x1001 && kUpdateFlags == 0x22);

void EncodeHeader(const archive::ArchiveHeader& header, uint8_t* out);  // kHeaderSize bytes
archive::ArchiveHeader DecodeHeader(const uint8_t* in);

// The name is written up to kNameFieldSize bytes and padded with zero bytes; a name of exactly
// 120 bytes fills the field without a NUL.
void EncodeIndexRecord(const archive::ArchiveIndexEntry& entry,
                       uint8_t* out);  // kIndexRecordSize bytes
// The name runs to the first NUL, or over all 120 bytes when the field holds none.
archive::ArchiveIndexEntry DecodeIndexRecord(const uint8_t* in);

// The header of a new archive of `version`, and its single record, the notice.
archive::ArchiveHeader NewArchiveHeader(uint32_t version);
archive::ArchiveIndexEntry NoticeRecord();
archive::ArchiveIndexEntry ReservedExtent();

}  // namespace archive_format
