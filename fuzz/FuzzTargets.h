// The fuzz targets: each takes one input of arbitrary bytes, runs the patcher's code on it and
// checks what must hold whatever the input. They return normally when all is well; a broken rule
// goes to InvariantBroken. libFuzzer drives them through FuzzMain.cpp; the ordinary tests replay
// the seed corpus and every input kept under fuzz/regressions/<target>/ (RegressionTest.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<uint8_t>;

// The input is a package file: LoadDirectory reads it, and must give one of its four results,
// a directory that lies inside the file, and no entries unless it loaded.
void FuzzLoadDirectory(const uint8_t* data, std::size_t size);

// The input is a 2-byte length n, n bytes of archive image (header and index), then operations:
// each a PlaceFile of a name and a size, or a CommitIndex. OpenForUpdate opens the image; after
// every step the catalogue keeps its invariants (see CatalogueProblem), and a commit reopens as a
// catalogue of the same names.
void FuzzArchiveUpdate(const uint8_t* data, std::size_t size);

// The input is a package file. It is verified, applied as plain files (the test mode) and applied
// into a fresh patch archive (an update), each into a target folder of its own; nothing may be
// made outside the target, and the archive stays consistent with its index.
void FuzzApply(const uint8_t* data, std::size_t size);

// The input is a byte that says what follows: even, a 4-byte unpacked size (little-endian) and a
// zlib stream; odd, a description of deflate blocks (see StreamFromDescription), written as a
// stream with the checksum and unpacked size it means. The update's inflate (InflateStream)
// completes exactly where zlib inflating the whole stream in one call ends it cleanly after
// exactly the unpacked size, writes zlib's bytes then, and never more than the unpacked size.
void FuzzInflate(const uint8_t* data, std::size_t size);
std::vector<Bytes> InflateSeeds();

// The input is a file, possibly a signed PE image. The package's end lies 0 to 7 zero bytes before
// a certificate table that holds up, at the end of a file that has none, and nowhere in a PE image
// whose headers lie; the package view reads exactly the package.
void FuzzPackageLocator(const uint8_t* data, std::size_t size);
std::vector<Bytes> PackageLocatorSeeds();

// The input is a 4-byte result size (little-endian, taken modulo 1 MiB + 1), then a zstd frame,
// decoded by DecodeDelta against a fixed 64 KiB base with the hash of what zstd's one-shot decoder
// makes of it recorded. Never more than the size is written, nothing outside the base is read,
// and a complete result has exactly the recorded size and hash; with another hash recorded the
// result is never complete.
void FuzzDelta(const uint8_t* data, std::size_t size);
std::vector<Bytes> DeltaSeeds();

struct FuzzTarget {
  const char* name;  // as the folders of seeds and regressions are named
  void (*run)(const uint8_t* data, std::size_t size);
  std::vector<Bytes> (*seeds)();  // made by the project's own writers
};
// Every target, in a fixed order.
const std::vector<FuzzTarget>& FuzzTargets();

// Reports a broken rule. Defined by the driver: libFuzzer's prints it and aborts, so the input is
// kept as a crash; the test replay fails the test.
[[noreturn]] void InvariantBroken(const std::string& what);

}  // namespace hostile
