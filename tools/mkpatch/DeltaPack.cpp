/*
 * Decides for each file of a release whether it is left out, packed whole or packed as a delta,
 * and writes the results in the order of the given list. Worker threads read, compare and
 * compress, and put each finished file into its slot under one mutex. The calling thread takes the
 * slots from first to last and alone touches the writer and the two output streams. A worker's
 * failure travels through the slot and is thrown again on the calling thread. The scan of a stub
 * for the delta marker shares nothing with the packing.
 */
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

void AddWhole(PackageWriter& writer, const PackFile& file) {
  platform::File source;
  if (!source.Open(file.onDisk.string(),
                   platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    throw std::runtime_error("cannot read " + file.onDisk.string());
  }
  writer.AddFile(file.storedPath, source);
}

// What one file becomes, worked out on a thread of its own.
struct Prepared {
  // unchanged carries nothing and wholeFromDisk only a note; packedStream fills bytes and
  // unpackedSize, and delta fills the record as well.
  enum class Kind { unchanged, wholeFromDisk, packedStream, delta } kind = Kind::unchanged;
  std::string note;            // why it went in whole
  std::vector<uint8_t> bytes;  // the zlib stream or the zstd frame
  uint32_t unpackedSize = 0;
  DeltaRecord delta;
  // Set when Prepare threw: an exception leaving the thread's function would end the program.
  std::exception_ptr error;
};

Prepared Prepare(const PackFile& file, const DeltaOptions& options) {
  Prepared prepared;
  const uint64_t newSize = fs::file_size(file.onDisk);
  const fs::path old = options.from / file.relative;
  std::error_code error;
  // A missing file, a folder of that name and a failed query all count as having no previous
  // version.
  if (!fs::is_regular_file(old, error)) {
    prepared.note = "new";
    if (newSize > options.deltaMax) {
      prepared.kind = Prepared::Kind::wholeFromDisk;  // streamed by the writer, as without --from
    } else {
      const std::vector<uint8_t> result = ReadWhole(file.onDisk);
      prepared.kind = Prepared::Kind::packedStream;
      prepared.bytes = *DeflateBelow(result, 9, SIZE_MAX);
      prepared.unpackedSize = static_cast<uint32_t>(result.size());
    }
    return prepared;
  }
  // Comparing the sizes first saves reading files that must differ. This comes before the size
  // limit, so an unchanged file is left out even above deltaMax.
  if (fs::file_size(old) == newSize && SameContents(old, file.onDisk)) return prepared;
  if (newSize > options.deltaMax || fs::file_size(old) > options.deltaMax) {
    prepared.kind = Prepared::Kind::wholeFromDisk;
    prepared.note = "above --delta-max";
    return prepared;
  }
  const std::vector<uint8_t> base = ReadWhole(old);
  const std::vector<uint8_t> result = ReadWhole(file.onDisk);
  prepared.unpackedSize = static_cast<uint32_t>(result.size());
  // Files are compressed side by side, one zstd worker each (see MakeDelta).
  std::vector<uint8_t> frame = MakeDelta(base, result, options.level, 1);
  // The zlib stream is made only as far as it stays smaller than the delta: on a typical update
  // it gives up after a few pieces.
  if (auto stream = DeflateBelow(result, 9, frame.size())) {
    // Against a frame of 500 bytes, a stream of 480 goes in and the frame is dropped.
    prepared.kind = Prepared::Kind::packedStream;
    prepared.note = "smaller than its delta " + std::to_string(frame.size());
    prepared.bytes = std::move(*stream);
    return prepared;
  }
  prepared.kind = Prepared::Kind::delta;
  prepared.bytes = std::move(frame);
  prepared.delta.method = EntryMethod::zstdDelta;
  // Size and hashes come from the buffers the frame was made from, not from a second read, so they
  // describe the very bytes the delta needs and yields.
  prepared.delta.baseSize = static_cast<uint32_t>(base.size());
  prepared.delta.baseHash = Sha256::Of(base.data(), base.size());
  prepared.delta.resultHash = Sha256::Of(result.data(), result.size());
  return prepared;
}

// Prepares files on `threads` threads, at most twice as many ahead of the one the writer waits
// for, so memory stays at a few files' worth.
class Preparers {
 public:
  Preparers(const std::vector<PackFile>& files, const DeltaOptions& options)
      : files_(files),
        options_(options),
        results_(files.size()),
        ready_(files.size()),
        ahead_(2 * static_cast<std::size_t>(std::max(options.threads, 1))) {
    // The threads start in the body, once every member is built: threads_ is declared before the
    // mutex and the condition that Work uses at once.
    for (int i = 0; i < std::max(options.threads, 1); ++i)
      threads_.emplace_back([this] { Work(); });
  }
  // Also runs when the packing throws halfway. stop_ is looked at only between files, so the join
  // waits for each worker to finish the file it holds.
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
  // The lock is held to claim an index and to store the result, but not during Prepare; that lets
  // the files be prepared side by side.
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
        prepared = Prepare(files_[index], options_);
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
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stop_ = false;
};

}  // namespace

PackTotals PackAgainstPrevious(PackageWriter& writer, const std::vector<PackFile>& files,
                               const DeltaOptions& options, std::ostream& report,
                               std::ostream& progress, bool progressInPlace) {
  PackTotals totals;
  uint64_t allBytes = 0, doneBytes = 0;
  for (const PackFile& file : files)
    allBytes += fs::file_size(file.onDisk);
  const auto start = std::chrono::steady_clock::now();
  // Ten seconds back is more than either interval below, so the first file shows progress at once.
  auto lastShown = start - std::chrono::seconds(10);
  Preparers preparers(files, options);

  for (std::size_t i = 0; i < files.size(); ++i) {
    const PackFile& file = files[i];
    const uint64_t newSize = fs::file_size(file.onDisk);
    Prepared prepared = preparers.Take(i);
    std::string how;
    switch (prepared.kind) {
      case Prepared::Kind::unchanged:
        how = "unchanged";
        break;
      case Prepared::Kind::wholeFromDisk:
        AddWhole(writer, file);
        how = "whole";
        break;
      case Prepared::Kind::packedStream:
        writer.AddPackedStream(file.storedPath, prepared.bytes.data(), prepared.bytes.size(),
                               prepared.unpackedSize);
        how = "whole";
        break;
      case Prepared::Kind::delta:
        writer.AddDelta(file.storedPath, prepared.bytes.data(), prepared.bytes.size(),
                        prepared.unpackedSize, prepared.delta);
        how = "delta";
        break;
    }
    uint64_t packed = 0;
    if (prepared.kind == Prepared::Kind::unchanged) {
      totals.unchanged += 1;
    } else {
      // The last record is this file's only because an Add call has just run. An unchanged file
      // makes none, so it must not get here.
      packed = writer.records().back().packedSize;
      totals.newBytes += newSize;
      totals.packedBytes += packed;
      (how == "delta" ? totals.delta : totals.whole) += 1;
    }
    doneBytes += newSize;

    if (progressInPlace) progress << "\r" << std::string(79, ' ') << "\r" << std::flush;
    report << how << "\t" << file.relative.generic_string() << "\t" << newSize;
    if (how != "unchanged") report << " -> " << packed;
    if (!prepared.note.empty()) report << "\t(" << prepared.note << ")";
    report << "\n" << std::flush;

    const auto now = std::chrono::steady_clock::now();
    const auto interval =
        progressInPlace ? std::chrono::milliseconds(500) : std::chrono::seconds(5);
    if (now - lastShown >= interval || i + 1 == files.size()) {
      lastShown = now;
      const double seconds = std::chrono::duration<double>(now - start).count();
      // The percentage is rounded down: 3 of 8 MiB gives 37. If all files are empty, 100 is shown
      // instead of dividing by zero.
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
  // The last, short piece makes read fail, so gcount tells whether there is still data to search.
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    window.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (window.find(marker) != std::string::npos) return true;
    // Keeps as many bytes as the marker is long, so a marker cut by the end of a piece is whole in
    // the next window.
    window.erase(0, window.size() - std::min(window.size(), marker.size()));
  }
  return false;
}

}  // namespace mkpatch
