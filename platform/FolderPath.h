// Folders in paths: the folder part of a path, a target folder's separator, the folders along a
// path.
#pragma once

#include <string>

#include "platform/File.h"

namespace platform {

// The folder part of `path` (up to and including its last '/' or '\'), or "." when it has none.
std::string FolderOf(const std::string& path);

// Appends "\" to `target` unless it already ends in '\' or '/'. An empty target is a
// std::invalid_argument: there is no folder to append to.
void EnsureTrailingSeparator(std::string& target);

// Longest path CreateFolderPath looks at; folders whose separator lies beyond it are not made
// (the open of the file below them then fails).
inline constexpr std::size_t kMaxFolderPathChars = 511;

// Creates every folder named along `path`, outermost first: for each separator ('/' or '\') that
// ends a non-empty component, the text in front of it, with the separators written as '\'. Text
// after the last separator is not a folder. Folders that cannot be made (or exist) are passed
// over: a missing folder shows up as the failed open of the file below it. Always returns true.
bool CreateFolderPath(FileSystem& fileSystem, const std::string& path);

}  // namespace platform
