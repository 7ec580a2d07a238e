// Conversion of the program's GBK byte strings (code page 936).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Bytes that are not valid GBK come out as U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// Characters that GBK cannot hold come out as '?'.
std::string Utf8ToGbk(std::string_view utf8);

}  // namespace platform
