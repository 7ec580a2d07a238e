#include "tools/mkpatch/DeltaPack.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "package/delta/DeltaFormat.h"
#include "package/delta/Sha256.h"
#include "platform/File.h"
#include "tools/mkpatch/MemoryBudget.h"

namespace mkpatch {

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const uint64_t size = fs::file_size(path, error);
  // A failed size query returns the largest 64-bit value, so this test has to come before a vector
  // is sized with it.
  if (!in || error) throw std::runtime_error("cannot read " + path.string());
  std::vector<uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
      in.gcount() != static_cast<std::streamsize>(size)) {
    throw std::runtime_error("cannot read " + path.string() + ": it changed while being read");
  }
  return bytes;
}

// Whether the file at `path` holds `marker`, read in pieces, each searched with the previous
// piece's tail in front.
bool HoldsText(const std::string& path, const std::string& marker) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string window;
  std::vector<char> piece(1 << 20);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    window.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (window.find(marker) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), marker.size()));
  }
  return false;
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
    // A short piece puts inA into a failed state and ends the comparison. Files of exactly 1 MiB
    // fill the first piece without reaching their end, so a second round with n == 0 settles them.
    if (n == 0 || !inA) return !inB.read(bufB.data(), 1) || inB.gcount() == 0;
  }
}

void AddWhole(package::PackageWriter& writer, const PackFile& file) {
  platform::File source;
  if (!source.Open(file.onDisk.string(),
                   platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    throw std::runtime_error("cannot read " + file.onDisk.string());
  }
  writer.AddFile(file.storedPath, source);
}

// One delta of a file: against the older version that the releases `versions` hold.
struct Alternative {
  std::vector<uint8_t> frame;
  package::DeltaRecord delta;
  std::vector<uint32_t> versions;
};

// What one file becomes, worked out on a thread of its own.
struct Prepared {
  enum class Kind { unchanged, wholeFromDisk, packedStream, deltas } kind = Kind::unchanged;
  std::string note;            // why it went in whole
  std::vector<uint8_t> bytes;  // the zlib stream: the whole entry, or the deltas' fallback
  uint32_t unpackedSize = 0;
  std::vector<Alternative> deltas;   // with Kind::deltas, by the lowest release each serves
  bool fallback = false;             // `bytes` go in behind the deltas
  std::vector<uint32_t> alreadyNew;  // releases that hold the new file already
  // Set when Prepare threw: an exception leaving the thread's function would end the program.
  std::exception_ptr error;
};

// Joins the parts of a note with "; ".
std::string NoteOf(const std::vector<std::string>& parts) {
  std::string note;
  for (const std::string& part : parts) {
    if (!part.empty()) note += (note.empty() ? "" : "; ") + part;
  }
  return note;
}

// What preparing a file holds in memory at its peak, as measured: a delta holds the new file, one
// older version, the frame's room (zstd's bound, about the new file's size) and the compressor,
// whose window spans both files (about their size again: 5.3 GB for a 1 GiB file and its older
// version, 1.4 GB for 256 MiB); a fallback adds the whole zlib stream. A whole entry read into
// memory holds the file and its stream.
uint64_t PreparingCost(uint64_t newSize, uint64_t largestOld, bool delta, bool fallback) {
  if (!delta) return 2 * newSize;
  return 3 * newSize + 2 * largestOld + (fallback ? newSize : 0);
}

Prepared Prepare(const PackFile& file, const DeltaOptions& options, MemoryBudget& budget) {
  Prepared prepared;
  const uint64_t newSize = fs::file_size(file.onDisk);
  // The file in each release: missing, the same as the new one, or one of the older versions
  // (releases holding the same bytes share one, and so one delta).
  struct OldVersion {
    fs::path path;
    uint64_t size;
    std::vector<uint32_t> versions;
  };
  std::vector<OldVersion> olds;
  std::vector<uint32_t> missing;
  for (const Release& release : options.releases) {
    const fs::path old = release.folder / file.relative;
    std::error_code error;
    if (!fs::is_regular_file(old, error)) {
      missing.push_back(release.version);
      continue;
    }
    const uint64_t oldSize = fs::file_size(old);
    if (oldSize == newSize && SameContents(old, file.onDisk)) {
      prepared.alreadyNew.push_back(release.version);
      continue;
    }
    const auto same = std::find_if(olds.begin(), olds.end(), [&](const OldVersion& other) {
      return other.size == oldSize && SameContents(other.path, old);
    });
    if (same != olds.end()) {
      same->versions.push_back(release.version);
    } else {
      olds.push_back({old, oldSize, {release.version}});
    }
  }
  if (olds.empty() && missing.empty()) return prepared;
  const std::string alreadyNew =
      prepared.alreadyNew.empty() ? "" : "already new in " + VersionList(prepared.alreadyNew);

  if (!missing.empty()) {
    // A whole entry serves every release, those without the file too.
    prepared.note = NoteOf(
        {missing.size() == options.releases.size() ? "new" : "not in " + VersionList(missing),
         alreadyNew});
    if (newSize > options.deltaMax) {
      prepared.kind = Prepared::Kind::wholeFromDisk;  // streamed by the writer, as without --from
    } else {
      const MemoryBudget::Hold hold(budget, PreparingCost(newSize, 0, false, false));
      const std::vector<uint8_t> result = ReadWhole(file.onDisk);
      prepared.kind = Prepared::Kind::packedStream;
      prepared.bytes = *DeflateBelow(result, 9, SIZE_MAX);
      prepared.unpackedSize = static_cast<uint32_t>(result.size());
    }
    return prepared;
  }
  if (newSize > options.deltaMax ||
      std::any_of(olds.begin(), olds.end(),
                  [&](const OldVersion& old) { return old.size > options.deltaMax; })) {
    prepared.kind = Prepared::Kind::wholeFromDisk;
    prepared.note = NoteOf({"above --delta-max", alreadyNew});
    return prepared;
  }
  uint64_t largestOld = 0;
  for (const OldVersion& old : olds)
    largestOld = std::max(largestOld, old.size);
  const MemoryBudget::Hold hold(budget, PreparingCost(newSize, largestOld, true, options.fallback));
  const std::vector<uint8_t> result = ReadWhole(file.onDisk);
  prepared.unpackedSize = static_cast<uint32_t>(result.size());
  const package::Sha256Digest resultHash = package::Sha256::Of(result.data(), result.size());
  std::size_t largest = 0;  // the largest frame, which the zlib stream must not undercut
  std::string largestFor;
  for (OldVersion& old : olds) {
    // One base in memory at a time.
    const std::vector<uint8_t> base = ReadWhole(old.path);
    Alternative alternative;
    // Files are compressed side by side, one zstd worker each (see MakeDelta).
    alternative.frame = MakeDelta(base, result, options.level, 1);
    alternative.delta.method = package::EntryMethod::zstdDelta;
    alternative.delta.baseSize = static_cast<uint32_t>(base.size());
    alternative.delta.baseHash = package::Sha256::Of(base.data(), base.size());
    alternative.delta.resultHash = resultHash;
    alternative.versions = std::move(old.versions);
    if (alternative.frame.size() >= largest) {
      largest = alternative.frame.size();
      largestFor = VersionList(alternative.versions);
    }
    prepared.deltas.push_back(std::move(alternative));
  }
  // Without a fallback the zlib stream is made only as far as it stays smaller than the largest
  // delta: on a typical update it gives up after a few pieces. A fallback needs all of it.
  std::optional<std::vector<uint8_t>> stream =
      DeflateBelow(result, 9, options.fallback ? SIZE_MAX : largest);
  if (stream && stream->size() < largest) {
    prepared.kind = Prepared::Kind::packedStream;
    prepared.note = NoteOf({"smaller than its delta " + std::to_string(largest) +
                                (prepared.deltas.size() > 1 ? " for " + largestFor : ""),
                            alreadyNew});
    prepared.bytes = std::move(*stream);
    prepared.deltas.clear();
    return prepared;
  }
  prepared.kind = Prepared::Kind::deltas;
  if (options.fallback) {
    prepared.fallback = true;
    prepared.bytes = std::move(*stream);
  }
  return prepared;
}

// Prepares files on `threads` threads, at most twice as many ahead of the one the writer waits
// for, and only as many at once as the memory budget holds, so memory stays at a few files'
// worth.
class Preparers {
 public:
  Preparers(const std::vector<PackFile>& files, const DeltaOptions& options)
      : files_(files),
        options_(options),
        results_(files.size()),
        ready_(files.size()),
        ahead_(2 * static_cast<std::size_t>(std::max(options.threads, 1))),
        budget_(options.memoryBudget) {
    for (int i = 0; i < std::max(options.threads, 1); ++i)
      threads_.emplace_back([this] { Work(); });
  }
  ~Preparers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }

  // The file at `index`, the next the writer takes; rethrows a failure to prepare it.
  Prepared Take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    // ready_ is needed because an untouched slot looks like a finished unchanged file.
    changed_.wait(lock, [&] { return ready_[index] != 0; });
    Prepared prepared = std::move(results_[index]);
    // Moves the workers' window on, which works only if indexes are taken as 0, 1, 2 and so on.
    // With 4 threads ahead_ is 8: files 0 to 7 may be prepared before the first Take, and file 8
    // once file 0 is taken.
    taken_ = index + 1;
    lock.unlock();
    // The writer and the workers wait on the same condition, so waking a single thread could pick
    // one that still has to wait.
    changed_.notify_all();
    if (prepared.error) std::rethrow_exception(prepared.error);
    return prepared;
  }

 private:
  void Work() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock,
                      [&] { return stop_ || next_ >= files_.size() || next_ < taken_ + ahead_; });
        if (stop_ || next_ >= files_.size()) return;
        index = next_++;
      }
      Prepared prepared;
      try {
        prepared = Prepare(files_[index], options_, budget_);
      } catch (...) {
        prepared.error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        results_[index] = std::move(prepared);
        ready_[index] = 1;
      }
      changed_.notify_all();
    }
  }

  const std::vector<PackFile>& files_;
  const DeltaOptions& options_;
  std::vector<Prepared> results_;
  std::vector<char> ready_;
  const std::size_t ahead_;
  MemoryBudget budget_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stop_ = false;
};

}  // namespace

PackTotals PackAgainstReleases(package::PackageWriter& writer, const std::vector<PackFile>& files,
                               const std::vector<Removal>& removals, const DeltaOptions& options,
                               std::ostream& report, std::ostream& progress, bool progressInPlace) {
  PackTotals totals;
  uint64_t allBytes = 0, doneBytes = 0;
  for (const PackFile& file : files)
    allBytes += fs::file_size(file.onDisk);
  const auto start = std::chrono::steady_clock::now();
  auto lastShown = start - std::chrono::seconds(10);
  Preparers preparers(files, options);

  for (std::size_t i = 0; i < files.size(); ++i) {
    const PackFile& file = files[i];
    const uint64_t newSize = fs::file_size(file.onDisk);
    Prepared prepared = preparers.Take(i);
    if (progressInPlace) progress << "\r" << std::string(79, ' ') << "\r" << std::flush;
    // One line per record written: how, the file, its size and what it was packed into, a note.
    const auto line = [&](const char* how, const std::string& note) {
      report << how << "\t" << file.relative.generic_string() << "\t" << newSize;
      if (prepared.kind != Prepared::Kind::unchanged) {
        const uint32_t packed = writer.records().back().packedSize;
        report << " -> " << packed;
        totals.packedBytes += packed;
      }
      if (!note.empty()) report << "\t(" << note << ")";
      report << "\n";
    };
    switch (prepared.kind) {
      case Prepared::Kind::unchanged:
        line("unchanged", "");
        totals.unchanged += 1;
        break;
      case Prepared::Kind::wholeFromDisk:
        AddWhole(writer, file);
        line("whole", prepared.note);
        totals.whole += 1;
        break;
      case Prepared::Kind::packedStream:
        writer.AddPackedStream(file.storedPath, prepared.bytes.data(), prepared.bytes.size(),
                               prepared.unpackedSize);
        line("whole", prepared.note);
        totals.whole += 1;
        break;
      case Prepared::Kind::deltas:
        for (std::size_t d = 0; d < prepared.deltas.size(); ++d) {
          const Alternative& alternative = prepared.deltas[d];
          writer.AddDelta(file.storedPath, alternative.frame.data(), alternative.frame.size(),
                          prepared.unpackedSize, alternative.delta);
          line("delta", NoteOf({VersionList(alternative.versions),
                                d == 0 && !prepared.alreadyNew.empty()
                                    ? "already new in " + VersionList(prepared.alreadyNew)
                                    : ""}));
        }
        totals.delta += prepared.deltas.size();
        if (prepared.fallback) {
          writer.AddPackedFallback(file.storedPath, prepared.bytes.data(), prepared.bytes.size(),
                                   prepared.unpackedSize, prepared.deltas[0].delta.resultHash);
          line("fallback", "");
          totals.fallback += 1;
        }
        totals.releasePackage |=
            prepared.deltas.size() > 1 || prepared.fallback || !prepared.alreadyNew.empty();
        break;
    }
    if (prepared.kind != Prepared::Kind::unchanged) {
      totals.files += 1;
      totals.newBytes += newSize;
    }
    report << std::flush;
    doneBytes += newSize;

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
  for (const Removal& removal : removals) {
    writer.AddRemoval(removal.stored);
    report << "remove\t" << removal.shown << "\t(in " << VersionList(removal.versions) << ")\n";
  }
  report << std::flush;
  totals.removed = removals.size();
  totals.releasePackage |= !removals.empty();
  if (totals.releasePackage) writer.SetReleasePackage();
  return totals;
}

bool StubAppliesDeltas(const std::string& path) {
  return HoldsText(path, package::kDeltaStubMarker);
}

bool StubAppliesReleasePackages(const std::string& path) {
  return HoldsText(path, package::kReleaseStubMarker);
}

}  // namespace mkpatch
