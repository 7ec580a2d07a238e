// Names shown on a console: control bytes escaped, everything else as it was.
#include <gtest/gtest.h>

#include "platform/Text.h"

namespace platform {
namespace {

// Compares EscapeControlBytes with a table of strings: bytes below 0x20 and 0x7F become a
// backslash, an x and two upper-case hex digits, the rest pass unchanged. A backslash is not
// doubled, so an escaped line break and the same four characters typed look alike.
TEST(EscapeControlBytes, ControlBytesAreShownEscapedAndNothingElseChanges) {
  const struct {
    const char* name;
    // A std::string takes the length 4, which keeps the leading NUL.
    std::string in, shown;
  } cases[] = {
      {"plain", "Data/Item/Item.dat", "Data/Item/Item.dat"},
      {"line breaks", "a\nb\r\n", "a\\x0Ab\\x0D\\x0A"},
      {"an escape sequence that clears the screen", "\x1B[2Jpaint", "\\x1B[2Jpaint"},
      {"NUL, the ends of the range, DEL", std::string("\0\x01\x1F\x7F", 4), "\\x00\\x01\\x1F\\x7F"},
      {"a tab", "a\tb", "a\\x09b"},
      {"a backslash stays itself", "a\\x0Ab\\", "a\\x0Ab\\"},
      {"GBK and high bytes are kept", "\xD6\xD0\xCE\xC4 \x80\xFF", "\xD6\xD0\xCE\xC4 \x80\xFF"},
      {"space and tilde are printable", " ~", " ~"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EscapeControlBytes(c.in), c.shown) << c.name;
}

}  // namespace
}  // namespace platform
