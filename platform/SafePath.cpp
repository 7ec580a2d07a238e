#include "platform/SafePath.h"

#include <array>

#include "platform/AsciiCase.h"

namespace platform {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

bool IsReservedDeviceName(std::string_view component) {
  // Windows looks at the part before the first dot, trailing spaces dropped: "NUL .txt" is NUL.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view name : kPlain) {
    if (EqualsIgnoringAsciiCase(base, name)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    std::string_view stem = base.substr(0, 3);
    return EqualsIgnoringAsciiCase(stem, "COM") || EqualsIgnoringAsciiCase(stem, "LPT");
  }
  return false;
}

bool IsSafeRelativePath(std::string_view relativePath) {
  if (relativePath.empty() || IsSeparator(relativePath.back())) return false;
  if (relativePath.find(':') != std::string_view::npos) return false;
  // Two separators in front name a network share or a device on Windows ("\\srv\share\x",
  // "\\.\x"), which a path joined to the target must never be taken for.
  if (relativePath.size() >= 2 && IsSeparator(relativePath[0]) && IsSeparator(relativePath[1])) {
    return false;
  }
  std::size_t start = 0;
  while (start <= relativePath.size()) {
    std::size_t end = start;
    while (end < relativePath.size() && !IsSeparator(relativePath[end]))
      ++end;
    std::string_view component = relativePath.substr(start, end - start);
    if (component == ".." || IsReservedDeviceName(component)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace platform
