// Packing a release against the previous one (mkpatch --from): unchanged files are left out, new
// files go in whole, a changed file goes in as a zstd delta against its previous version when
// that is smaller than its whole zlib stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "package/PackageWriter.h"
#include "package/delta/DeltaEncoder.h"

namespace mkpatch {

struct DeltaOptions {
  std::filesystem::path from;  // the previous release's folder
  int level = kDefaultDeltaLevel;
  // Files above this size (old or new) are packed whole: applying a delta holds its base and its
  // result in memory.
  uint64_t deltaMax = 256u << 20;
  int threads = 1;  // files read, compared and compressed at once
};

struct PackFile {
  std::string storedPath;
  std::filesystem::path onDisk;    // in the new release
  std::filesystem::path relative;  // below both release folders
};

struct PackTotals {
  std::size_t whole = 0, delta = 0, unchanged = 0;
  uint64_t newBytes = 0;     // of the files packed
  uint64_t packedBytes = 0;  // of their streams
};

// Packs every file of `files` that differs from its namesake below options.from into `writer`,
// with one line per file on `report` ("delta  Data/a.dat  52428800 -> 331019") and a progress
// line on `progress` (rewritten in place when it is a terminal). Throws std::runtime_error naming
// a file that cannot be read.
PackTotals PackAgainstPrevious(PackageWriter& writer, const std::vector<PackFile>& files,
                               const DeltaOptions& options, std::ostream& report,
                               std::ostream& progress, bool progressInPlace);

// Whether the stub at `path` carries the marker of a patcher that applies delta entries.
bool StubAppliesDeltas(const std::string& path);

}  // namespace mkpatch
