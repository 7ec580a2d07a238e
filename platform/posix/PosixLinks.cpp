#include <sys/stat.h>

#include "platform/FolderPath.h"
#include "platform/Links.h"

namespace platform {

bool IsLink(const std::string& path) {
  // '\' is a separator here too, as everywhere in this layer
  const std::string systemPath = WithSeparators(path, '/');
  struct stat st;
  return ::lstat(systemPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace platform
