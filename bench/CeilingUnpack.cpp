// ceiling_unpack: the least any patcher must do with a package, as a program of its own, so that
// the same work can be timed on every build (the Windows one under Wine included) beside the
// patcher's own runs.
//
//   ceiling_unpack PATCH FOLDER
//
// Reads the package's directory with the patcher's own reader, then, on one thread and in package
// order, inflates every entry's zlib stream with zlib through two 1 MiB buffers (reading no further
// than the stream's recorded end) and writes the bytes to a new plain file below FOLDER under the
// entry's stored path, each folder made once. Nothing else: no temporary name, no rename, no
// flush, no check of names beyond refusing a path that would leave FOLDER. It is the same work as
// the "ceiling" row of apply_bench (bench/ApplyBench.cpp), on the system's own file calls
// (CeilingFiles.h). Exit status 0 when every entry was written, 1 with a message otherwise.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/CeilingFiles.h"
#include "package/PatchPackage.h"

namespace {

constexpr std::size_t kChunk = 1 << 20;

// The entry's stored path below `folder` in the system's separators, every folder on the way made
// once (`made` remembers them). Refuses a path that is absolute or climbs out with "..".
std::string OutputPath(const std::string& folder, const package::PackageEntry& entry,
                       std::set<std::string>& made) {
  std::string path = folder;
  std::string component;
  const std::string stored = entry.Path();
  for (std::size_t i = 0; i <= stored.size(); ++i) {
    const char c = i < stored.size() ? stored[i] : '/';
    if (c != '/' && c != '\\') {
      component += c;
      continue;
    }
    if (component.empty() || component == "." || component == ".." ||
        component.find(':') != std::string::npos) {
      throw std::runtime_error("refusing the stored path " + stored);
    }
    path += ceiling::kSeparator + component;
    component.clear();
    if (i < stored.size() && made.insert(path).second) ceiling::MakeFolder(path);
  }
  return path;
}

void Unpack(const std::string& patch, const std::string& folder) {
  package::PatchPackage package(platform::SystemFileSystem(), patch);
  if (package.LoadDirectory(patch) != package::kResultLoaded) {
    throw std::runtime_error("cannot read the package directory of " + patch);
  }
  ceiling::MakeFolder(folder);
  ceiling::SourceFile source(patch);
  std::unique_ptr<uint8_t[]> in(new uint8_t[kChunk]), out(new uint8_t[kChunk]);
  std::set<std::string> made;
  uint64_t total = 0;
  for (const package::PackageEntry& entry : package.entries()) {
    const std::string path = OutputPath(folder, entry, made);
    if (entry.delta.IsDelta()) {
      throw std::runtime_error(path + " is a delta entry; the ceiling takes whole streams only");
    }
    ceiling::OutputFile output(path);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("zlib cannot start");
    uint64_t offset = entry.dataOffset;
    const uint64_t end = offset + entry.packedSize;
    uint64_t written = 0;
    int result = Z_OK;
    while (result == Z_OK) {
      if (z.avail_in == 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kChunk, end - offset));
        const std::size_t got = want == 0 ? 0 : source.ReadAt(in.get(), want, offset);
        if (got == 0) break;
        offset += got;
        z.next_in = in.get();
        z.avail_in = static_cast<uInt>(got);
      }
      z.next_out = out.get();
      z.avail_out = kChunk;
      result = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = kChunk - z.avail_out;
      if (produced > 0) output.Write(out.get(), produced);
      written += produced;
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END || written != entry.unpackedSize) {
      throw std::runtime_error("the stream of " + path + " is damaged");
    }
    total += written;
  }
  std::printf("%zu files, %llu bytes\n", package.entries().size(),
              static_cast<unsigned long long>(total));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ceiling_unpack PATCH FOLDER\n");
    return 2;
  }
  try {
    Unpack(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ceiling_unpack: %s\n", error.what());
    return 1;
  }
  return 0;
}
