#include "platform/FolderPath.h"

#include <stdexcept>

namespace platform {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

void EnsureTrailingSeparator(std::string& target) {
  if (target.empty()) throw std::invalid_argument("the target folder is empty");
  if (target.back() != '\\' && target.back() != '/') target += '\\';
}

bool CreateFolderPath(FileSystem& fileSystem, const std::string& path) {
  std::string copy = path.substr(0, kMaxFolderPathChars);
  std::size_t componentStart = 0;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] != '/' && copy[i] != '\\') continue;
    if (i != componentStart) {
      fileSystem.MakeFolder(copy.substr(0, i));
      copy[i] = '\\';
    }
    componentStart = i + 1;
  }
  return true;
}

}  // namespace platform
