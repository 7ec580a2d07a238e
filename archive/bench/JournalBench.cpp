// What the rollback journal costs: an update that replaces 256 MiB of an archive in place (four
// files of 64 MiB, the same sizes, so every byte is overwritten where it lies), timed without a
// journal and with one. Both variants end with the archive flushed, since an update without
// the flush would only measure the page cache. Prints the ratio at the end.
//
// Run: build/<folder>/bin/journal_bench (needs about 1 GiB free in the temporary folder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/ResourceArchive.h"

namespace {

namespace fs = std::filesystem;
using platform::SeekFrom;

constexpr int kFiles = 4;
constexpr int32_t kFileSize = 64 << 20;
constexpr std::size_t kChunk = 1 << 20;

class ScratchArchive {
 public:
  ScratchArchive() {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("journal-bench-" + std::to_string(random()));
    fs::create_directories(folder_);
    path_ = (folder_ / "Patch0.qlp").string();
    archive::ResourceArchive archive;
    archive.CreateEmpty(path_, 1);
    Update(archive::Journaling::unjournaled, 'a');
  }
  ~ScratchArchive() { fs::remove_all(folder_); }

  // Places every file again with its size and writes new bytes over it.
  void Update(archive::Journaling journaling, char fill) {
    archive::ResourceArchive archive;
    if (!archive.OpenForUpdate(path_, journaling)) throw std::runtime_error("cannot open " + path_);
    const std::vector<char> chunk(kChunk, fill);
    for (int i = 0; i < kFiles; ++i) {
      archive.PlaceFile("Data/file" + std::to_string(i) + ".dat", kFileSize);
      for (int32_t done = 0; done < kFileSize; done += static_cast<int32_t>(kChunk)) {
        archive.Write(chunk.data(), chunk.size());
      }
    }
    archive.header.version += 1;
    archive.CommitIndex();
    if (journaling == archive::Journaling::unjournaled)
      archive.Flush();  // the journaled commit flushes by itself
    archive.Close();
  }

 private:
  fs::path folder_;
  std::string path_;
};

ScratchArchive& Archive() {
  static ScratchArchive archive;
  return archive;
}

void BM_ReplaceInPlace(benchmark::State& state) {
  const bool journaled = state.range(0) != 0;
  char fill = 'b';
  for (auto _ : state) {
    Archive().Update(journaled ? archive::Journaling::journaled : archive::Journaling::unjournaled,
                     fill);
    fill = fill == 'z' ? 'b' : static_cast<char>(fill + 1);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * kFileSize);
  state.SetLabel(journaled ? "journal" : "no journal");
}
BENCHMARK(BM_ReplaceInPlace)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

// The console's report, plus the ratio of the two variants' times.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) seconds_[run.report_label] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (seconds_.count("journal") && seconds_.count("no journal")) {
      std::printf(
          "journal cost: an in-place update of %d MiB takes %.2f times as long with the "
          "journal as without it\n",
          kFiles * (kFileSize >> 20), seconds_["journal"] / seconds_["no journal"]);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
