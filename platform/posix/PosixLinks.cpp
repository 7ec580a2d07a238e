#include <sys/stat.h>

#include <algorithm>

#include "platform/Links.h"

namespace platform {

bool IsLink(const std::string& path) {
  std::string systemPath = path;  // '\' is a separator here too, as everywhere in this layer
  std::replace(systemPath.begin(), systemPath.end(), '\\', '/');
  struct stat st;
  return ::lstat(systemPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace platform
