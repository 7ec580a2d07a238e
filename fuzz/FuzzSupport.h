// What the fuzz targets share: a scratch folder of this process and whole-file reads and writes.
#pragma once

#include <string>

#include "fuzz/FuzzTargets.h"
#include "package/testing/PackageBytes.h"

namespace hostile {

// A folder of this process's own below $TMPDIR (or /tmp), made on first use and removed when
// the process ends normally.
const std::string& ScratchRoot();

void WriteFileBytes(const std::string& path, const uint8_t* data, std::size_t size);
Bytes ReadFileBytes(const std::string& path);

// A package as PackageWriter writes it, behind `stub`: one entry per (path, contents) pair
// (package_testing::PackageBytes).
using SeedFile = package_testing::FileSpec;
Bytes WritePackageBytes(const std::vector<SeedFile>& files, const Bytes& stub = {});
// `package` with the path field of record `index` replaced by `path` (up to 120 bytes), for
// paths that the writer rightly refuses to write.
Bytes WithStoredPath(Bytes package, std::size_t index, const std::string& path);

// Seed contents that compress a little: a counting pattern with some noise.
Bytes Sample(std::size_t length, uint32_t seed);

}  // namespace hostile
