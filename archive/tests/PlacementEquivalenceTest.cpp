// The catalogue's logarithmic first-fit search against the plain list walk: long random runs of
// placements must give the same offset for every call and the same list after every call.
#include <gtest/gtest.h>

#include <random>

#include "archive/ArchiveCatalogue.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "archive/testing/ReferenceCatalogue.h"
#include "archive/tests/PlacementTwins.h"

namespace {

using namespace archive_testing;
using Entries = std::vector<archive::ArchiveIndexEntry>;
using placement_testing::kFileLength;
using placement_testing::Twins;

std::string FlipCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return name;
}

// Sizes from a few values, so that freed ranges are often an exact fit for later files.
int32_t RandomSize(std::mt19937& random) {
  static const int32_t kSizes[] = {0, 1, 7, 8, 16, 24, 32, 48, 64, 100, 128, 256, 4096};
  const uint32_t pick = random() % 100;
  if (pick < 2) return 0x7FFFFFFF - static_cast<int32_t>(random() % 0x400000);  // refused
  if (pick < 30) return static_cast<int32_t>(random() % 300);
  return kSizes[random() % std::size(kSizes)];
}

// A starting index: files with gaps between them, empty files at offset 0, duplicate names in
// another letter case, and (when asked) files that overlap, in shuffled order.
Entries RandomIndex(std::mt19937& random, int count, bool overlapping) {
  Entries records;
  int64_t at = kData;
  for (int i = 0; i < count; ++i) {
    const int32_t size = static_cast<int32_t>(random() % 5 == 0 ? 0 : 1 + random() % 200);
    const std::string name = "Data/old" + std::to_string(i) + ".dat";
    if (size == 0) {
      records.push_back({name, 0, 0});
      continue;
    }
    if (overlapping && random() % 6 == 0) at -= random() % 150;
    records.push_back({name, static_cast<int32_t>(at), size});
    at += size + (random() % 3 == 0 ? random() % 120 : 0);
    if (random() % 10 == 0) records.push_back({FlipCase(name), static_cast<int32_t>(at), 5});
  }
  std::shuffle(records.begin(), records.end(), random);
  return records;
}

void RunRandomPlacements(uint32_t seed, int startCount, bool overlapping, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  Twins twins(RandomIndex(random, startCount, overlapping));
  std::vector<std::string> known;
  for (int i = 0; i < startCount; ++i)
    known.push_back("Data/old" + std::to_string(i) + ".dat");
  int fresh = 0;
  for (int step = 0; step < steps; ++step) {
    std::string name;
    int32_t size = RandomSize(random);
    const uint32_t kind = random() % 8;
    if (known.empty() || kind == 0) {
      name = "Data/new" + std::to_string(fresh++) + ".dat";
      known.push_back(name);
    } else {
      name = known[random() % known.size()];
      if (kind == 1) name = FlipCase(name);
      if (kind == 2) size = 0;
    }
    if (!twins.Place(name, size, static_cast<std::size_t>(step))) return;
  }
}

TEST(PlacementEquivalenceTest, RandomRunsFromAFreshArchive) {
  for (uint32_t seed = 1; seed <= 4; ++seed)
    RunRandomPlacements(seed, 1, false, 3000);
}

TEST(PlacementEquivalenceTest, RandomRunsFromAFilledIndex) {
  for (uint32_t seed = 11; seed <= 14; ++seed)
    RunRandomPlacements(seed, 600, false, 3000);
}

TEST(PlacementEquivalenceTest, RandomRunsFromAnIndexWithOverlaps) {
  for (uint32_t seed = 21; seed <= 23; ++seed)
    RunRandomPlacements(seed, 400, true, 2000);
}

TEST(PlacementEquivalenceTest, EmptyCatalogueAppendsAtTheFileLength) {
  archive::ArchiveCatalogue catalogue;
  ReferenceCatalogue walk;
  const auto length = [] { return kFileLength; };
  EXPECT_EQ(catalogue.Place("a", 10, length).offset(), kFileLength);
  EXPECT_EQ(walk.Place("a", 10, length), kFileLength);
  EXPECT_EQ(catalogue.Extents(), walk.Extents());
}

}  // namespace
