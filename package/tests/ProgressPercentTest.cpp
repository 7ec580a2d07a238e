#include <gtest/gtest.h>

#include "package/ProgressPercent.h"

namespace {

TEST(ProgressPercent, DividesLastUpToTenMillionAndFirstAbove) {
  struct Case {
    uint32_t packed, consumed, expected;
  } cases[] = {
      {0, 0, 100},
      {0, 12345, 100},
      {1, 0, 0},
      {3, 1, 33},
      {3, 3, 100},
      {10'000'000, 2'500'000, 25},
      {10'000'000, 10'000'000, 100},
      {20'000'000, 5'000'000, 25},
      {10'000'001, 10'000'001, 100},
      // Above the threshold the divisor is truncated first: 0x7FFFFFFF / 21474836 = 100.
      {0x7FFFFFFF, 0x7FFFFFFF, 100},
      {0x7FFFFFFF, 21'474'835, 0},
      // A record that understates its stream: never past 100, nor wrapped back to a small number
      // (42,949,673 x 100 passes 2^32).
      {1000, 2020, 100},
      {1000, 42'949'673, 100},
      {10'000'001, 10'500'000, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(package::ProgressPercent(c.packed, c.consumed), c.expected)
        << c.consumed << " of " << c.packed;
  }
}

}  // namespace
