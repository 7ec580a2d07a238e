// The package's bytes: the constants of its layout and the encoding of its footer and directory
// records. The reader (PatchPackage) and the writer (PackageWriter) both go through here, so the
// layout is written down once. doc/package-format.md has the byte tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace package_format {

// "KCAP" on disk (bytes 4B 43 41 50), read as a little-endian integer.
inline constexpr uint32_t kPackageMagic = 0x5041434B;
inline constexpr std::size_t kFooterSize = 16;
inline constexpr std::size_t kDirectoryRecordSize = 132;
inline constexpr std::size_t kPathFieldSize = 120;
// The path field keeps room for its terminating NUL.
inline constexpr std::size_t kMaxStoredPathLength = kPathFieldSize - 1;
// Every offset and size in a package stays below this, since offsets serve as signed 32-bit file
// positions.
inline constexpr uint64_t kPackageLimit = 0x80000000u;
// Compressed input is read, and inflated output written, in pieces of this size.
inline constexpr std::size_t kChunkSize = 0x100000;

}  // namespace package_format

namespace package {

// The last 16 bytes of the package. A footer that was never read holds the reset value
// {kPackageMagic, 0, 0, 0}.
struct PackageFooter {
  uint32_t magic = package_format::kPackageMagic;
  uint32_t newVersion = 0;  // the data version an installation has after the update
  uint32_t minVersion = 0;  // the lowest installed data version the update applies to
  uint32_t entryCount = 0;  // directory records in front of the footer

  bool operator==(const PackageFooter&) const = default;
};

// One 132-byte directory record as stored.
struct DirectoryRecord {
  // The stored relative path: the bytes of the 120-byte field up to its first NUL, or all 120
  // bytes when the field holds none.
  std::string path;
  uint32_t unpackedSize = 0;  // bytes after inflation
  uint32_t packedSize = 0;    // length of the zlib stream
  uint32_t dataOffset = 0;    // absolute file offset of the stream's first byte

  bool operator==(const DirectoryRecord&) const = default;
};

}  // namespace package

namespace package_format {

// `at` points at kFooterSize bytes.
package::PackageFooter DecodeFooter(const void* at);
void EncodeFooter(const package::PackageFooter& footer, void* at);

// `at` points at kDirectoryRecordSize bytes. Encoding writes at most kMaxStoredPathLength bytes of
// the path (the caller checks the length) and zero-fills the rest of the field.
package::DirectoryRecord DecodeDirectoryRecord(const void* at);
void EncodeDirectoryRecord(const package::DirectoryRecord& record, void* at);

}  // namespace package_format
