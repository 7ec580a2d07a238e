// Packages for tests: well-formed ones written by PackageWriter, raw ones laid out byte by byte
// (lying records, damaged streams, unsafe paths), and mutators for the bytes of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "package/PackageFormat.h"
#include "package/delta/DeltaFormat.h"
#include "platform/testing/TestFiles.h"

namespace package_testing {

using testing_support::Bytes;

// A zlib stream of `data`, in one piece.
Bytes Deflate(const Bytes& data, int level = 9);

// Bytes standing in for the updater image in front of the package.
Bytes Stub();

struct FileSpec {
  std::string path;
  Bytes contents;
};

// `stub` followed by a package of `files` as PackageWriter writes it (zlib `level`): the one maker
// of well-formed packages for the tests of every layer and the fuzz targets' seeds.
Bytes PackageBytes(const std::vector<FileSpec>& files, const Bytes& stub, int level = 9,
                   uint32_t newVersion = 503, uint32_t minVersion = 502);
// The same, for files given by path.
Bytes PackageBytes(const std::map<std::string, Bytes>& files, const Bytes& stub, int level = 9,
                   uint32_t newVersion = 503, uint32_t minVersion = 502);

// Writes PackageBytes(files, Stub(), ...) to `packagePath` on disk.
void WritePackage(const std::string& packagePath, const std::vector<FileSpec>& files, int level = 9,
                  uint32_t newVersion = 503, uint32_t minVersion = 502);

struct RawEntry {
  // Up to 120 bytes go into the path field as they are: 120 bytes leave no NUL.
  std::string path;
  Bytes stream;
  uint32_t unpackedSize = 0;
};

// `stub`, then the streams back to back, then one record per entry with its true offset and
// packed size, then the footer.
Bytes LayOutPackage(const Bytes& stub, const std::vector<RawEntry>& entries,
                    uint32_t newVersion = 503, uint32_t minVersion = 502);

// The delta record of a zstd delta from `base` to `result`: sizes and SHA-256 hashes.
package::DeltaRecord DeltaRecordOf(const Bytes& base, const Bytes& result);

// A package's footer, directory and delta table, read from its bytes by the layout of
// doc/package-format.md rather than by the reader (which may not know the footer's magic): the
// delta table is read for "KCAD" and "KCAR", and `methods` is empty without one. Throws
// std::runtime_error when the footer's count does not fit in the bytes.
struct PackageTail {
  package::PackageFooter footer;
  std::vector<package::DirectoryRecord> records;
  std::vector<package::DeltaRecord> methods;
};
PackageTail ReadPackageTail(const Bytes& package);

// One record of a package made from several releases: a whole file, a delta from `base`, the
// fallback, a removal (no bytes).
struct ReleaseRecord {
  std::string path;
  package::EntryMethod method;
  Bytes result;  // the new file
  Bytes base;    // a delta's
};
ReleaseRecord Whole(std::string path, Bytes result);
ReleaseRecord Delta(std::string path, Bytes base, Bytes result);
ReleaseRecord Fallback(std::string path, Bytes result);
ReleaseRecord Removal(std::string path);

// `stub`, then the streams and frames of `records` back to back, their delta table, directory and
// footer (`magic`, versions 503 and 500): laid out byte by byte, not by the writer, so that a
// reader is held to the format itself and crafted packages can be made too.
Bytes ReleasePackageBytes(const std::vector<ReleaseRecord>& records, const Bytes& stub,
                          uint32_t magic = package::kReleasePackageMagic, uint32_t newVersion = 503,
                          uint32_t minVersion = 500);

// Where record `index` starts in a package of `length` bytes holding `count` records.
std::size_t RecordOffset(std::size_t length, std::size_t count, std::size_t index);
// Field offsets within a record.
inline constexpr std::size_t kUnpackedSizeField = 120;
inline constexpr std::size_t kPackedSizeField = 124;
inline constexpr std::size_t kDataOffsetField = 128;
// Field offsets within the footer, counted from the end of the file.
inline constexpr std::size_t kMagicFromEnd = 16;
inline constexpr std::size_t kEntryCountFromEnd = 4;

void PutLE32(Bytes& bytes, std::size_t offset, uint32_t value);
uint32_t GetLE32(const Bytes& bytes, std::size_t offset);

}  // namespace package_testing
