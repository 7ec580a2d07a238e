// Conversion of the program's GBK byte strings (code page 936).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Bytes that are not valid GBK come out as U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// Characters that GBK cannot hold come out as '?'.
std::string Utf8ToGbk(std::string_view utf8);

// `utf8` in GBK when it converts back to exactly `utf8`; nothing when it holds a character that
// GBK cannot store (or bytes that are not UTF-8), which a name written in GBK would lose.
inline std::optional<std::string> Utf8ToGbkExactly(std::string_view utf8) {
  std::string gbk = Utf8ToGbk(utf8);
  if (GbkToUtf8(gbk) != utf8) return std::nullopt;
  return gbk;
}

// A path of the system (the program's own, a folder the system named) as text for the user, in
// UTF-8: on Windows the characters the system reads in it (its ANSI code page, or a wide root);
// on POSIX its bytes as they are, the system's names being UTF-8.
std::string PathToUtf8(std::string_view path);

// `text` with every control byte (below 0x20, and 0x7F) written as "\xNN" in capital hex, so a
// name from a package or a path can neither break a line of console output in two nor send the
// terminal an escape sequence. Every other byte, a backslash included, is kept. GBK never uses
// these bytes inside a character, so the text converts as before.
std::string EscapeControlBytes(std::string_view text);

}  // namespace platform
