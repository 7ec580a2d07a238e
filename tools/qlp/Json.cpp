/*
 * Escapes text byte by byte for JSON output; bytes from 0x80 up pass unchanged, so multi-byte
 * UTF-8 characters stay whole.
 */
#include "tools/qlp/Json.h"

#include <cstdio>

namespace qlp {

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    // Where plain char is signed, a byte such as 0xC3 would be negative and pass the
    // control-character test below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace qlp
