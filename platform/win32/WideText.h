// GBK (code page 936) and UTF-16, for the wide-character interfaces that show the program's texts
// whatever the system's own code page is.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// Bytes that are not valid GBK come out as U+FFFD.
std::wstring GbkToWide(std::string_view gbk);
// Characters that GBK cannot hold come out as '?'.
std::string WideToGbk(std::wstring_view wide);

// UTF-8, as the captions of boxes are.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// Paths. The program keeps paths as byte strings in the system's ANSI code page, exactly as the
// byte interfaces (CreateFileA and the like) read them, so the names stored in packages and
// archives land where they always did. A folder whose name the ANSI code page cannot spell (the
// program's own folder or the installation folder named 游戏 on a system with a Western code page)
// comes from the wide-character interfaces as a wide root: the byte 0x01, the path in UTF-8, and
// 0x01 again; whatever follows the root is ANSI, like every other path. Windows allows no byte
// below 0x20 in a file name, so no ANSI path begins with 0x01. A path cut inside its root (a
// folder above it) reads as UTF-8 to its end.
inline constexpr char kWideRootMark = '\x01';

// The path as the wide-character interfaces take it.
std::wstring PathToWide(std::string_view path);
// The path of a wide-character interface's answer: its ANSI spelling when the ANSI code page
// spells it exactly (as the byte interface would have answered), otherwise a wide root.
std::string WideToPath(std::wstring_view wide);
// The path for a message, whose texts are GBK: a wide root in GBK, the rest as it is.
std::string PathForDisplay(const std::string& path);

}  // namespace platform::win32
