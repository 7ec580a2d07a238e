// The apply path measured against its ceiling, in one process and one run.
//
//   apply_bench PACKAGE WORKDIR [benchmark flags]
//
// The ceiling is the least any patcher must do with the package: inflate every stream through the
// same two 1 MiB buffers with zlib and write the bytes to new plain files. Beside it: inflating
// alone, the ceiling with every file flushed to disk (what a durable apply must also pay), the
// package's verification, the test-mode apply, the apply into an archive and the verified update
// (verification, then the apply into the archive, as the update dialog runs them). Every variant
// starts from an empty output folder; removing the previous outputs is not timed. At the end a
// table gives each time as a multiple of the ceiling.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/PatchPackage.h"

namespace {

namespace fs = std::filesystem;

std::string packagePath;
fs::path workFolder;

constexpr std::size_t kChunk = 1 << 20;

std::vector<PackageEntry> Entries() {
  PatchPackage package(platform::SystemFileSystem(), packagePath);
  if (package.LoadDirectory(packagePath) != kResultLoaded) {
    throw std::runtime_error("cannot load the directory of " + packagePath);
  }
  return package.entries;
}

uint64_t UnpackedBytes() {
  uint64_t total = 0;
  for (const PackageEntry& entry : Entries())
    total += entry.unpackedSize;
  return total;
}

fs::path FreshFolder(const std::string& name) {
  const fs::path folder = workFolder / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

enum class Sink { discard, file, syncedFile };

// Inflates every entry's stream from `package` and hands the bytes to `sink`.
void InflateAll(const std::vector<PackageEntry>& entries, const fs::path& folder, Sink sink) {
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
    int result = Z_OK;
    while (result == Z_OK) {
      if (z.avail_in == 0) {
        const ssize_t count = pread(package, in.get(), kChunk, offset);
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
  const std::vector<PackageEntry> entries = Entries();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = FreshFolder("ceiling");
    state.ResumeTiming();
    InflateAll(entries, folder, sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UnpackedBytes()));
}

void BM_Verify(benchmark::State& state) {
  for (auto _ : state) {
    PatchPackage package(platform::SystemFileSystem(), packagePath);
    if (!package.Verify()) throw std::runtime_error("the package does not verify");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UnpackedBytes()));
}

// Counts events the way a front end would look at them.
void CountEvents(int32_t, const void*, void* context) {
  ++*static_cast<uint64_t*>(context);
}

// `verify`: check the package first, as the update dialog does. `intoArchive`: apply into a fresh
// installation's patch archive; otherwise unpack into a fresh folder, as the test mode does.
template <bool intoArchive, bool verify>
void BM_Apply(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = FreshFolder(intoArchive ? "game" : "test");
    if (intoArchive) {
      fs::create_directories(folder / "Data");
      ResourceArchive archive;
      if (!archive.CreateEmpty((folder / "Data/Patch0.qlp").string(), 502)) {
        throw std::runtime_error("cannot create the patch archive");
      }
    }
    state.ResumeTiming();
    PatchPackage package(platform::SystemFileSystem(), packagePath);
    package.intoArchive = intoArchive;
    if (verify && !package.Verify()) throw std::runtime_error("the package does not verify");
    uint64_t events = 0;
    const int result =
        package.Apply(folder.string() + "/", intoArchive ? CountEvents : nullptr, &events);
    if (result != kResultApplied)
      throw std::runtime_error("apply failed: " + std::to_string(result));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UnpackedBytes()));
}

#define APPLY_BENCHMARK(...) \
  BENCHMARK(__VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

APPLY_BENCHMARK(BM_Ceiling<Sink::file>)->Name("ceiling: zlib inflate + plain files");
APPLY_BENCHMARK(BM_Ceiling<Sink::discard>)->Name("zlib inflate alone");
APPLY_BENCHMARK(BM_Ceiling<Sink::syncedFile>)->Name("ceiling + flush of every file");
APPLY_BENCHMARK(BM_Verify)->Name("verification alone");
APPLY_BENCHMARK(BM_Apply<false, false>)->Name("apply, test mode");
APPLY_BENCHMARK(BM_Apply<true, false>)->Name("apply into the archive");
APPLY_BENCHMARK(BM_Apply<true, true>)->Name("verified update (verify + apply)");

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
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (order_.empty()) return;
    const double ceiling = seconds_[order_.front()];
    const double ceilingCpu = cpuSeconds_[order_.front()];
    const double megabytes = static_cast<double>(UnpackedBytes()) / 1e6;
    std::printf("\n%-44s %9s %9s %10s %9s %10s\n", "in process (mean of 3)", "seconds", "MB/s out",
                "x ceiling", "CPU s", "CPU x ceil");
    for (const std::string& name : order_) {
      const std::string shown = name.substr(0, name.find("/iterations"));
      std::printf("%-44s %9.3f %9.0f %10.2f %9.3f %10.2f\n", shown.c_str(), seconds_[name],
                  megabytes / seconds_[name], seconds_[name] / ceiling, cpuSeconds_[name],
                  cpuSeconds_[name] / ceilingCpu);
    }
  }

 private:
  std::vector<std::string> order_;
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
