/*
 * Checks which texts the shared version parser takes as a number and which it turns down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tools/DataVersion.h"

namespace {

// The one reading of a version word that qlp and mkpatch share.
TEST(DataVersionTest, OnlyPlainDecimalsUpToTwoToTheThirtyFirstMinusOne) {
  struct Case {
    const char* text;
    std::optional<uint32_t> version;
  };
  // Leading zeros do not count towards the limit. 2147483648 is one past it, 4294967296 would wrap
  // to 0 in 32 bits, and the row of nines overflows even 64.
  const Case cases[] = {
      {"0", 0u},
      {"503", 503u},
      {"2147483647", 2147483647u},
      {"000000000000503", 503u},
      {"2147483648", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tools::ParseDataVersion(c.text), c.version) << '"' << c.text << '"';
  }
}

}  // namespace
