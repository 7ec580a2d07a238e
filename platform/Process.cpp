// What every system's process layer shares.
#include "platform/Process.h"

namespace platform {

std::string ApplicationTitle() {
  std::string path = ModulePath();
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace platform
