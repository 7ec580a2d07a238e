// The apply path measured against its ceiling, in one process and one run.
//
//   apply_bench PACKAGE WORKDIR [benchmark flags]
//
// The ceiling is the least any patcher must do with the package: inflate every stream through the
// same two 1 MiB buffers with zlib (reading no further than each stream's end) and write the bytes
// to new plain files. Beside it: inflating alone, the ceiling with every file flushed to disk (what
// a durable apply must also pay), the package's verification, the test-mode apply, the apply into
// an archive and the verified update (every stream checked first, and the directory checked first
// as the update dialog does, the update's own inflate judging every stream). Every variant starts
// from an empty output folder; removing the previous outputs is not timed. At the end a table gives
// each time as a multiple of the ceiling.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "package/InstallationUpdate.h"
#include "package/PackageUnpack.h"
#include "package/PatchPackage.h"
#include "platform/FileSystemWrapper.h"

namespace {

namespace fs = std::filesystem;

std::string packagePath;
fs::path workFolder;

constexpr std::size_t kChunk = 1 << 20;

std::vector<package::PackageEntry> Entries() {
  package::PatchPackage package(platform::SystemFileSystem(), packagePath);
  if (package.LoadDirectory(packagePath) != package::kResultLoaded) {
    throw std::runtime_error("cannot load the directory of " + packagePath);
  }
  return package.entries();
}

uint64_t UnpackedBytes() {
  uint64_t total = 0;
  for (const package::PackageEntry& entry : Entries())
    total += entry.unpackedSize;
  return total;
}

// Emptied, and nothing left for the disk to write: what an earlier row or iteration left unflushed
// (the test mode's and the ceiling's files) would otherwise be written during the next one, and
// an update's flush waits for all of the file system's writes.
// After a row's last iteration: its files go, so that the next row finds the page cache and the
// disk as this one found them (a row that ran after the test mode's 10,000 files, left in the
// cache, took a quarter longer than when run first).
void RemoveFolder(const std::string& name) {
  fs::remove_all(workFolder / name);
  sync();
}

fs::path FreshFolder(const std::string& name) {
  const fs::path folder = workFolder / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  sync();
  return folder;
}

enum class Sink { discard, file, syncedFile };

// Inflates every entry's stream from `package` and hands the bytes to `sink`.
void InflateAll(const std::vector<package::PackageEntry>& entries, const fs::path& folder,
                Sink sink) {
  const int package = open(packagePath.c_str(), O_RDONLY);
  if (package < 0) throw std::runtime_error("cannot open " + packagePath);
  std::unique_ptr<uint8_t[]> in(new uint8_t[kChunk]), out(new uint8_t[kChunk]);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    int output = -1;
    if (sink != Sink::discard) {
      const std::string path = (folder / std::to_string(i)).string();
      output = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (output < 0) throw std::runtime_error("cannot create " + path);
    }
    z_stream z{};
    inflateInit(&z);
    off_t offset = entries[i].dataOffset;
    // Up to 1 MiB at a time, and no further than the stream's recorded end.
    const off_t end = offset + entries[i].packedSize;
    int result = Z_OK;
    while (result == Z_OK) {
      if (z.avail_in == 0) {
        const std::size_t want =
            std::min<std::size_t>(kChunk, static_cast<std::size_t>(end - offset));
        const ssize_t count = want == 0 ? 0 : pread(package, in.get(), want, offset);
        if (count <= 0) break;
        offset += count;
        z.next_in = in.get();
        z.avail_in = static_cast<uInt>(count);
      }
      z.next_out = out.get();
      z.avail_out = kChunk;
      result = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = kChunk - z.avail_out;
      if (output >= 0 && produced > 0 &&
          write(output, out.get(), produced) != static_cast<ssize_t>(produced)) {
        throw std::runtime_error("write failed");
      }
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("damaged stream in the package");
    if (sink == Sink::syncedFile) fsync(output);
    if (output >= 0) close(output);
  }
  close(package);
}

template <Sink sink>
void BM_Ceiling(benchmark::State& state) {
  const std::vector<package::PackageEntry> entries = Entries();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = FreshFolder("ceiling");
    state.ResumeTiming();
    InflateAll(entries, folder, sink);
  }
  RemoveFolder("ceiling");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UnpackedBytes()));
  state.counters["file_flushes"] =
      sink == Sink::syncedFile ? static_cast<double>(entries.size()) : 0;
}

void BM_Verify(benchmark::State& state) {
  for (auto _ : state) {
    package::PatchPackage package(platform::SystemFileSystem(), packagePath);
    if (!package.Verify()) throw std::runtime_error("the package does not verify");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UnpackedBytes()));
}

// The system's file system, counting what waits for the disk: file flushes (one by one, or
// within a FlushFiles pass) and folder syncs.
class CountingFileSystem final : public platform::FileSystemWrapper {
 public:
  CountingFileSystem() : FileSystemWrapper(platform::SystemFileSystem()) {}

  uint64_t fileFlushes = 0;  // of which `batched` were within a FlushFiles pass
  uint64_t batched = 0;
  uint64_t folderSyncs = 0;

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override {
    auto handle = base().Open(path, flags);
    if (!handle) return nullptr;
    return std::make_unique<Handle>(*this, std::move(handle));
  }
  // The counters change only on the apply's thread.
  void SyncFolder(const std::string& path) override {
    ++folderSyncs;
    base().SyncFolder(path);
  }
  bool FlushFiles(const std::vector<std::string>& paths) override {
    fileFlushes += paths.size();
    batched += paths.size();
    return base().FlushFiles(paths);
  }
  // The system's own batch, so that its thread is measured; each file added counts as a batched
  // flush.
  std::unique_ptr<platform::FlushBatch> StartFlushBatch() override {
    return std::make_unique<CountedBatch>(*this, base().StartFlushBatch());
  }

 private:
  class Handle final : public platform::FileHandleWrapper {
   public:
    Handle(CountingFileSystem& owner, std::unique_ptr<platform::FileHandle> base)
        : FileHandleWrapper(std::move(base)), owner_(owner) {}
    void Flush() override {
      ++owner_.fileFlushes;
      base().Flush();
    }

   private:
    CountingFileSystem& owner_;
  };

  class CountedBatch final : public platform::FlushBatch {
   public:
    CountedBatch(CountingFileSystem& owner, std::unique_ptr<platform::FlushBatch> base)
        : owner_(owner), base_(std::move(base)) {}
    void Add(const std::string& path) override {
      ++owner_.fileFlushes;
      ++owner_.batched;
      base_->Add(path);
    }
    void AddOpen(std::unique_ptr<platform::FileHandle> file, const std::string& path) override {
      ++owner_.fileFlushes;
      ++owner_.batched;
      base_->AddOpen(std::move(file), path);
    }
    bool Finish() override { return base_->Finish(); }

   private:
    CountingFileSystem& owner_;
    std::unique_ptr<platform::FlushBatch> base_;
  };
};

// Counts events the way a front end would look at them.
void CountEvents(int32_t, const void*, void* context) {
  ++*static_cast<uint64_t*>(context);
}

// What is checked before the apply: nothing; the directory alone, as the update dialog does (the
// update's own inflate judges every stream); or every stream too, inflated once more first.
enum class Check { none, entries, whole };

// `intoArchive`: apply into a fresh installation's patch archive; otherwise unpack into a fresh
// folder, as the test mode does.
// `sideBySide`: one inflating lane per core, as the programs run; otherwise every entry on the
// calling thread.
template <bool intoArchive, Check check, bool sideBySide = false>
void BM_Apply(benchmark::State& state) {
  CountingFileSystem files;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = FreshFolder(intoArchive ? "game" : "test");
    if (intoArchive) {
      fs::create_directories(folder / "Data");
      archive::ResourceArchive archive;
      if (!archive.CreateEmpty((folder / "Data/Patch0.qlp").string(), 502)) {
        throw std::runtime_error("cannot create the patch archive");
      }
      // An installed game already has the folders its update writes to.
      package::PatchPackage directory(files, packagePath);
      directory.LoadDirectory(packagePath);
      for (const package::PackageEntry& entry : directory.entries()) {
        std::string relative = entry.folder;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        fs::create_directories(folder / relative);
      }
    }
    state.ResumeTiming();
    package::PatchPackage package(files, packagePath);
    const int lanes =
        sideBySide ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) : 1;
    if ((check == Check::whole && !package.Verify()) ||
        (check == Check::entries && !package.VerifyEntries())) {
      throw std::runtime_error("the package does not verify");
    }
    uint64_t events = 0;
    int result;
    if (intoArchive) {
      package::InstallationUpdate update(package, package::InstallationUpdate::VersionCheck::none);
      update.SetLanes(lanes);
      result = update.Apply(folder.string() + "/", CountEvents, &events);
    } else {
      package::PackageUnpack unpack(package);
      unpack.SetLanes(lanes);
      result = unpack.Apply(folder.string() + "/", nullptr, &events);
    }
    if (result != package::kResultApplied)
      throw std::runtime_error("apply failed: " + std::to_string(result));
  }
  RemoveFolder(intoArchive ? "game" : "test");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UnpackedBytes()));
  const double runs = static_cast<double>(state.iterations());
  state.counters["file_flushes"] = static_cast<double>(files.fileFlushes) / runs;
  state.counters["batched"] = static_cast<double>(files.batched) / runs;
  state.counters["folder_syncs"] = static_cast<double>(files.folderSyncs) / runs;
}

#define APPLY_BENCHMARK(...) \
  BENCHMARK(__VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

APPLY_BENCHMARK(BM_Ceiling<Sink::file>)->Name("ceiling: zlib inflate + plain files");
APPLY_BENCHMARK(BM_Ceiling<Sink::discard>)->Name("zlib inflate alone");
APPLY_BENCHMARK(BM_Ceiling<Sink::syncedFile>)->Name("ceiling + flush of every file");
APPLY_BENCHMARK(BM_Verify)->Name("verification alone");
APPLY_BENCHMARK(BM_Apply<false, Check::none>)->Name("apply, test mode");
APPLY_BENCHMARK(BM_Apply<true, Check::none>)->Name("apply into the archive");
APPLY_BENCHMARK(BM_Apply<true, Check::whole>)->Name("verified update, every stream checked first");
APPLY_BENCHMARK(BM_Apply<true, Check::entries>)
    ->Name("verified update (the directory checked first, as the dialog runs it)");
APPLY_BENCHMARK(BM_Apply<false, Check::none, true>)->Name("apply, test mode, a lane per core");
APPLY_BENCHMARK(BM_Apply<true, Check::entries, true>)
    ->Name("verified update as the dialog runs it, a lane per core");

// The console's report, then every variant as a multiple of the ceiling's time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      order_.push_back(run.benchmark_name());
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / 1000.0;
      cpuSeconds_[run.benchmark_name()] = run.GetAdjustedCPUTime() / 1000.0;
      auto counter = [&run](const char* name) {
        const auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : found->second.value;
      };
      flushes_[run.benchmark_name()] = {counter("file_flushes"), counter("batched"),
                                        counter("folder_syncs")};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (order_.empty()) return;
    const double ceiling = seconds_[order_.front()];
    const double ceilingCpu = cpuSeconds_[order_.front()];
    const double megabytes = static_cast<double>(UnpackedBytes()) / 1e6;
    std::printf("\n%-44s %9s %9s %10s %9s %10s %24s\n", "in process (mean of 3)", "seconds",
                "MB/s out", "x ceiling", "CPU s", "CPU x ceil", "flushes (batched) + dirs");
    for (const std::string& name : order_) {
      const std::string shown = name.substr(0, name.find("/iterations"));
      const Flushes& f = flushes_[name];
      std::printf("%-44s %9.3f %9.0f %10.2f %9.3f %10.2f %11.0f (%5.0f) + %4.0f\n", shown.c_str(),
                  seconds_[name], megabytes / seconds_[name], seconds_[name] / ceiling,
                  cpuSeconds_[name], cpuSeconds_[name] / ceilingCpu, f.files, f.batched, f.folders);
    }
  }

 private:
  struct Flushes {
    double files = 0, batched = 0, folders = 0;
  };
  std::vector<std::string> order_;
  std::map<std::string, Flushes> flushes_;
  std::map<std::string, double> seconds_;
  std::map<std::string, double>
      cpuSeconds_;  // of the benchmark's thread: waits on the disk excluded
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: apply_bench PACKAGE WORKDIR [benchmark flags]\n");
    return 2;
  }
  packagePath = argv[1];
  workFolder = argv[2];
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(workFolder / "ceiling");
  fs::remove_all(workFolder / "test");
  fs::remove_all(workFolder / "game");
  return 0;
}
