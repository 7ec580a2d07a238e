// Folders in paths: where a path's separators are, the folder part of a path, a target folder's
// separator, the folders along a path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"

namespace platform {

// A path is a byte string in the code page its names are spelled in, and in a double-byte code
// page the second byte of a character may be 0x5C, the byte of '\' (118 characters of GBK; 運 is
// DF 5C). Such a byte is part of its character, no separator: every look for a separator steps
// through the path by characters. The code page is each system's own (IsLeadByte): on Windows
// the ANSI code page, as the byte interfaces read names; on POSIX GBK, the code page of the names
// in packages and archives, which the native build keeps as they are.
//
// Per system: whether `byte` opens a two-byte character. It takes the next byte with it when that
// byte can be a trail byte (0x40 and above, in every double-byte code page); '/' never can.
bool IsLeadByte(char byte);

// Per system: how many bytes at the start of `path` are no code-page text. On Windows a wide root
// (win32/WideText.h), UTF-8, whose bytes above 0x7F are never 0x5C and never pair up; 0 on POSIX.
std::size_t UnicodeRootLength(std::string_view path);

// The positions of the separators ('/' or '\') of `path`, in order; trail bytes are passed over.
std::vector<std::size_t> SeparatorPositions(std::string_view path);

// The position of the last separator of `path`, or npos when it has none.
std::size_t FindLastSeparator(std::string_view path);

// Whether the last character of `path` is a separator.
bool EndsWithSeparator(std::string_view path);

// `path` with every separator written as `separator`; trail bytes stay as they are.
std::string WithSeparators(std::string path, char separator);

// The folder part of `path` (up to and including its last '/' or '\'), or "." when it has none.
std::string FolderOf(const std::string& path);

// Appends "\" to `target` unless its last character is '\' or '/'. An empty target is a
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
