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

// A path as the byte interfaces (CreateFileA and the like) read it: through the system's ANSI
// code page.
std::wstring PathToWide(std::string_view path);

}  // namespace platform::win32
