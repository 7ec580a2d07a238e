// What the fuzz targets share: a scratch folder in memory and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/testing/PackageBytes.h"
#include "platform/testing/MemoryFileSystem.h"

namespace hostile {

using Bytes = std::vector<uint8_t>;  // as the targets name it (FuzzTargets.h)

// The file system the targets keep their files on: one in memory for the whole process, so that
// millions of runs neither wait for the disk nor wear it. ScratchRoot() is a folder on it, made
// on first use.
testing_support::MemoryFileSystem& ScratchFiles();
const std::string& ScratchRoot();
// Puts `size` bytes at `path` on ScratchFiles(), replacing what was there.
void WriteScratchFile(const std::string& path, const uint8_t* data, std::size_t size);

// A file on disk, whole (the kept inputs).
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
