// The catalogue's first-fit search against the plain list walk while an archive fills up to the
// largest number of names its index holds, and refuses the one too many alike.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "archive/testing/ArchiveTestFiles.h"
#include "archive/tests/PlacementTwins.h"

namespace {

using archive_testing::kData;
using placement_testing::Twins;

TEST(PlacementEquivalenceTest, FillingToTheNameLimit) {
  std::mt19937 random(31);
  Twins twins({{"Quillmarks", kData, 54}});
  for (std::size_t i = 0; twins.NameCount() < 16384; ++i) {
    const int32_t size = static_cast<int32_t>(random() % 3 == 0 ? 0 : 1 + random() % 64);
    ASSERT_TRUE(twins.Place("f" + std::to_string(i), size, i, i % 512 == 0));
  }
  EXPECT_TRUE(twins.Place("one too many", 1, 16384));
}

}  // namespace
