// Packing a release against one or more older releases (mkpatch --from): a file that is the same
// in every one of them is left out, a file that some of them lack goes in whole, and a changed
// file goes in as a zstd delta per distinct older version of it (with --fallback, and a whole copy
// behind them) when every delta is smaller than its whole zlib stream, else whole. Files the older
// releases hold and the new one does not are removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "package/PackageWriter.h"
#include "package/delta/DeltaEncoder.h"
#include "package/delta/DeltaFormat.h"
#include "tools/mkpatch/Releases.h"

namespace mkpatch {

struct DeltaOptions {
  std::vector<Release> releases;  // the older releases, by version, each version once
  bool fallback = false;          // a whole copy behind every file's deltas
  int level = kDefaultDeltaLevel;
  // Files above this size (old or new) are packed whole. The format's limit by default: applying
  // a delta maps its base and decodes into scratch space on the disk, so its size costs the
  // updater address space and disk, not memory.
  uint64_t deltaMax = package::kMaxDeltaFileSize;
  int threads = 1;  // files read, compared and compressed at once
  // What the files being prepared at once may hold in memory, by PreparingCost's estimate: a
  // thread waits for room before it reads a file whole (see MemoryBudget.h). Making a delta of
  // a 1 GiB file takes about 5 GiB, so on many threads a few such files would take all of a
  // machine's memory; 8 GiB lets one of them go beside the smaller files, or six of 256 MiB.
  // How much is prepared at once never changes what is written.
  uint64_t memoryBudget = uint64_t{8} << 30;
};

struct PackFile {
  std::string storedPath;
  std::filesystem::path onDisk;    // in the new release
  std::filesystem::path relative;  // below every release folder
};

struct PackTotals {
  std::size_t files = 0;             // files written, whole or as deltas
  std::size_t whole = 0, delta = 0;  // entries of each method
  std::size_t fallback = 0, removed = 0;
  std::size_t unchanged = 0;  // files left out
  uint64_t newBytes = 0;      // of the files written
  uint64_t packedBytes = 0;   // of their streams
  // Whether the package needs the footer of a release package ("KCAR"): a file with several
  // deltas, a fallback, a removal, or a delta that an installation of some release must leave
  // alone since it already holds the result (a "KCAD" patcher would refuse its base).
  bool releasePackage = false;
};

// Packs every file of `files` that differs from its namesake in some release of
// options.releases into `writer`, then a removal record for each of `removals`, with one line
// per record on `report`:
//   delta     Data/a.dat  52428800 -> 331019  (500, 501; already new in 502)
//   fallback  Data/a.dat  52428800 -> 31000000
//   whole     Data/b.dat  3000 -> 1200  (not in 500)
//   unchanged Data/c.dat  4000
//   remove    Docs/old.txt  (in 501, 502)
// (tab-separated; the versions are those a delta serves, and those that already hold the new
// file), and a progress line on `progress` (rewritten in place when it is a terminal). Calls
// writer.SetReleasePackage when the package needs it. Throws std::runtime_error naming a file that
// cannot be read.
PackTotals PackAgainstReleases(package::PackageWriter& writer, const std::vector<PackFile>& files,
                               const std::vector<Removal>& removals, const DeltaOptions& options,
                               std::ostream& report, std::ostream& progress, bool progressInPlace);

// Whether the stub at `path` carries the marker of a patcher that applies delta entries
// (kDeltaStubMarker), and the marker of one that applies release packages (kReleaseStubMarker).
bool StubAppliesDeltas(const std::string& path);
bool StubAppliesReleasePackages(const std::string& path);

}  // namespace mkpatch
