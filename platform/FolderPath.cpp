/*
 * Locates, rewrites and appends path separators, and makes the folders along a path.
 * SeparatorPositions does the one scan that tells a separator from a trail byte; the other
 * functions work from its result, directly or through FindLastSeparator. No state is kept between
 * calls.
 */
#include "platform/FolderPath.h"

#include <stdexcept>

namespace platform {
namespace {

bool IsSeparatorByte(char c) {
  return c == '/' || c == '\\';
}

bool CanBeTrailByte(char c) {
  return static_cast<unsigned char>(c) >= 0x40;
}

}  // namespace

std::vector<std::size_t> SeparatorPositions(std::string_view path) {
  std::vector<std::size_t> positions;
  const std::size_t codePageText = UnicodeRootLength(path);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (IsSeparatorByte(path[i])) {
      positions.push_back(i);
    } else if (i >= codePageText && IsLeadByte(path[i]) && i + 1 < path.size() &&
               CanBeTrailByte(path[i + 1])) {
      // With the loop's own step this passes both bytes, so the 5C of DF 5C is never tested as a
      // separator.
      ++i;
    }
  }
  return positions;
}

std::size_t FindLastSeparator(std::string_view path) {
  const std::vector<std::size_t> positions = SeparatorPositions(path);
  return positions.empty() ? std::string_view::npos : positions.back();
}

bool EndsWithSeparator(std::string_view path) {
  // For an empty path size() - 1 wraps to npos, which equals the result for no separator, so
  // emptiness is tested first.
  return !path.empty() && FindLastSeparator(path) == path.size() - 1;
}

std::string WithSeparators(std::string path, char separator) {
  for (std::size_t at : SeparatorPositions(path))
    path[at] = separator;
  return path;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = FindLastSeparator(path);
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

void EnsureTrailingSeparator(std::string& target) {
  if (target.empty()) throw std::invalid_argument("the target folder is empty");
  if (!EndsWithSeparator(target)) target += '\\';
}

bool CreateFolderPath(FileSystem& fileSystem, const std::string& path) {
  std::string copy = path.substr(0, kMaxFolderPathChars);
  std::size_t componentStart = 0;
  for (std::size_t i : SeparatorPositions(copy)) {
    // Equal positions mean an empty component, as at a leading or doubled separator. "a/b/c.txt"
    // makes "a", then "a\b".
    if (i != componentStart) {
      fileSystem.MakeFolder(copy.substr(0, i));
      copy[i] = '\\';
    }
    componentStart = i + 1;
  }
  return true;
}

}  // namespace platform
