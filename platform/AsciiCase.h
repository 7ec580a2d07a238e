// Letter case of the ASCII letters, the only case the game's names and Windows' device names
// ignore here. Every other byte, a GBK lead or trail byte included, is compared as it is: a trail
// byte in 0x61..0x7A is folded like a letter, exactly as the game's own lookups do.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// 'a'..'z' as 'A'..'Z'; every other byte unchanged.
inline char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with every ASCII letter in upper case.
inline std::string ToUpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    c = ToUpperAscii(c);
  return upper;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `prefix`, compared over exactly the prefix's bytes.
inline bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace platform
