// What every system's process layer shares.
#include "platform/Process.h"

#include "platform/Text.h"

namespace platform {

// In UTF-8 first, so that a name the ANSI code page cannot spell (a wide root) or one in a
// double-byte code page is shown as the system shows it. No byte of a UTF-8 character is a '/'
// or a '\', so the name is cut at the last of them.
std::string ApplicationTitleOf(const std::string& modulePath) {
  std::string path = PathToUtf8(modulePath);
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string ApplicationTitle() {
  return ApplicationTitleOf(ModulePath());
}

}  // namespace platform
