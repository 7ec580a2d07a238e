#include "tools/mkpatch/DeltaPack.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "package/delta/DeltaFormat.h"
#include "package/delta/Sha256.h"
#include "platform/File.h"

namespace mkpatch {

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const uint64_t size = fs::file_size(path, error);
  if (!in || error) throw std::runtime_error("cannot read " + path.string());
  std::vector<uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
      in.gcount() != static_cast<std::streamsize>(size)) {
    throw std::runtime_error("cannot read " + path.string() + ": it changed while being read");
  }
  return bytes;
}

// Whether two files hold the same bytes, read in pieces.
bool SameContents(const fs::path& a, const fs::path& b) {
  std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
  if (!inA || !inB) throw std::runtime_error("cannot read " + (inA ? b : a).string());
  std::vector<char> bufA(1 << 20), bufB(1 << 20);
  for (;;) {
    inA.read(bufA.data(), static_cast<std::streamsize>(bufA.size()));
    inB.read(bufB.data(), static_cast<std::streamsize>(bufB.size()));
    const std::streamsize n = inA.gcount();
    if (n != inB.gcount() || std::memcmp(bufA.data(), bufB.data(), static_cast<std::size_t>(n)))
      return false;
    if (n == 0 || !inA) return !inB.read(bufB.data(), 1) || inB.gcount() == 0;
  }
}

void AddWhole(PackageWriter& writer, const PackFile& file) {
  platform::File source;
  if (!source.Open(file.onDisk.string(),
                   platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    throw std::runtime_error("cannot read " + file.onDisk.string());
  }
  writer.AddFile(file.storedPath, source);
}

}  // namespace

PackTotals PackAgainstPrevious(PackageWriter& writer, const std::vector<PackFile>& files,
                               const DeltaOptions& options, std::ostream& report,
                               std::ostream& progress, bool progressInPlace) {
  PackTotals totals;
  uint64_t allBytes = 0, doneBytes = 0;
  for (const PackFile& file : files)
    allBytes += fs::file_size(file.onDisk);
  const auto start = std::chrono::steady_clock::now();
  auto lastShown = start - std::chrono::seconds(10);

  for (std::size_t i = 0; i < files.size(); ++i) {
    const PackFile& file = files[i];
    const uint64_t newSize = fs::file_size(file.onDisk);
    const fs::path old = options.from / file.relative;
    std::error_code error;
    const bool hadOld = fs::is_regular_file(old, error);
    const std::size_t before = writer.records().size();
    std::string how;
    uint64_t packed = 0;

    if (!hadOld) {
      AddWhole(writer, file);
      how = "whole (new)";
    } else if (fs::file_size(old) == newSize && SameContents(old, file.onDisk)) {
      how = "unchanged";
    } else if (newSize > options.deltaMax || fs::file_size(old) > options.deltaMax) {
      AddWhole(writer, file);
      how = "whole (above --delta-max)";
    } else {
      const std::vector<uint8_t> base = ReadWhole(old);
      const std::vector<uint8_t> result = ReadWhole(file.onDisk);
      std::vector<uint8_t> frame = MakeDelta(base, result, options.level, options.threads);
      // The zlib stream is made only as far as it stays smaller than the delta: on a typical
      // update it gives up after a few pieces.
      if (auto stream = DeflateBelow(result, 9, frame.size())) {
        writer.AddPackedStream(file.storedPath, stream->data(), stream->size(),
                               static_cast<uint32_t>(result.size()));
        how = "whole (smaller than its delta " + std::to_string(frame.size()) + ")";
      } else {
        DeltaRecord delta;
        delta.method = EntryMethod::zstdDelta;
        delta.baseSize = static_cast<uint32_t>(base.size());
        delta.baseHash = Sha256::Of(base.data(), base.size());
        delta.resultHash = Sha256::Of(result.data(), result.size());
        writer.AddDelta(file.storedPath, frame.data(), frame.size(),
                        static_cast<uint32_t>(result.size()), delta);
        how = "delta";
      }
    }
    if (writer.records().size() != before) {
      packed = writer.records().back().packedSize;
      totals.newBytes += newSize;
      totals.packedBytes += packed;
      (how == "delta" ? totals.delta : totals.whole) += 1;
    } else {
      totals.unchanged += 1;
    }
    doneBytes += newSize;

    if (progressInPlace) progress << "\r" << std::string(79, ' ') << "\r" << std::flush;
    report << how.substr(0, how.find(' ')) << "\t" << file.relative.generic_string() << "\t"
           << newSize;
    if (how != "unchanged") report << " -> " << packed;
    if (how.find(' ') != std::string::npos) report << "\t" << how.substr(how.find(' ') + 1);
    report << "\n" << std::flush;

    const auto now = std::chrono::steady_clock::now();
    const auto interval =
        progressInPlace ? std::chrono::milliseconds(500) : std::chrono::seconds(5);
    if (now - lastShown >= interval || i + 1 == files.size()) {
      lastShown = now;
      const double seconds = std::chrono::duration<double>(now - start).count();
      progress << "[" << i + 1 << "/" << files.size() << "] "
               << (allBytes ? doneBytes * 100 / allBytes : 100) << "% of " << (allBytes >> 20)
               << " MiB, " << static_cast<int>(seconds) << " s" << (progressInPlace ? "" : "\n")
               << std::flush;
    }
  }
  if (progressInPlace) progress << "\n";
  return totals;
}

bool StubAppliesDeltas(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string marker = kDeltaStubMarker;
  // Read in pieces, each searched with the previous piece's tail in front.
  std::string window;
  std::vector<char> piece(1 << 20);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    window.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (window.find(marker) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), marker.size()));
  }
  return false;
}

}  // namespace mkpatch
