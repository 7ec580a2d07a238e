// The data version a tool takes on its command line (mkpatch --new and --min, qlp create and
// add --version): the number the package's footer and the archive's header hold, which the
// updater compares as a signed 32-bit number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tools {

// The largest data version: versions, like every number in the archives and packages, stay
// below 2^31.
inline constexpr uint32_t kMaxDataVersion = 0x7FFFFFFF;

// A decimal number from 0 to kMaxDataVersion written with the digits 0-9 only: no sign, no
// space, nothing behind it. Leading zeros are allowed. Nothing for any other text.
inline std::optional<uint32_t> ParseDataVersion(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kMaxDataVersion) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace tools
