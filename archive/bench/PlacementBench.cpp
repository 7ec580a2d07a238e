// Placement cost: the catalogue's logarithmic search against the plain list walk, for archives
// of 1,024 and 16,384 files. Also the near-linear load and index build of a full catalogue.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "archive/ArchiveCatalogue.h"
#include "archive/testing/ReferenceCatalogue.h"

namespace {

using Entries = std::vector<archive::ArchiveIndexEntry>;

const auto kNoLength = [] { return int64_t{0}; };

std::vector<std::string> Names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i)
    names.push_back("Data/Item/file" + std::to_string(i));
  return names;
}

std::vector<int32_t> Sizes(std::size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int32_t> sizes;
  for (std::size_t i = 0; i < count; ++i)
    sizes.push_back(static_cast<int32_t>(random() % 65536));
  return sizes;
}

// Fills a fresh archive (the notice only) with new files, one after another.
template <class Catalogue>
void BM_FillArchive(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> names = Names(count);
  const std::vector<int32_t> sizes = Sizes(count, 1);
  for (auto _ : state) {
    Catalogue catalogue;
    catalogue.Load({{"Quillmarks", 0x200014, 54}});
    for (std::size_t i = 0; i < count; ++i) {
      benchmark::DoNotOptimize(catalogue.Place(names[i], sizes[i], kNoLength));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// Replaces every file of a full archive with one of another size: same, smaller or larger, so
// files move and gaps open and fill.
template <class Catalogue>
void BM_ReplaceAll(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> names = Names(count);
  const std::vector<int32_t> sizes = Sizes(count, 2);
  const std::vector<int32_t> newSizes = Sizes(count, 3);
  Entries records;
  int32_t at = 0x200014;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back({names[i], at, sizes[i]});
    at += sizes[i];
  }
  for (auto _ : state) {
    Catalogue catalogue;
    catalogue.Load(records);
    for (std::size_t i = 0; i < count; ++i) {
      benchmark::DoNotOptimize(catalogue.Place(names[i], newSizes[i], kNoLength));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// Opening and committing: loading a full index and building the records to write.
void BM_LoadAndListFullIndex(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> names = Names(count);
  Entries records;
  for (std::size_t i = 0; i < count; ++i) {
    // Stored in descending offset order, so the load has to sort.
    records.push_back({names[i], static_cast<int32_t>(0x200014 + 100 * (count - i)), 100});
  }
  for (auto _ : state) {
    archive::ArchiveCatalogue catalogue;
    catalogue.Load(records);
    benchmark::DoNotOptimize(catalogue.IndexRecords());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

BENCHMARK(BM_FillArchive<archive::ArchiveCatalogue>)
    ->Arg(1024)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillArchive<ReferenceCatalogue>)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll<archive::ArchiveCatalogue>)
    ->Arg(1024)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll<ReferenceCatalogue>)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndListFullIndex)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
