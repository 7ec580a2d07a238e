// Text for JSON output.
#pragma once

#include <string>
#include <string_view>

namespace qlp {

// `utf8` as a quoted JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view utf8);

}  // namespace qlp
