// The system's own words for an error code, as the file layer puts them into FileError.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// FormatMessageA's English text for `error` ("The system cannot find the file specified."), with
// no trailing line break; "system error N" when the system has no text for it.
std::string SystemErrorText(DWORD error);

}  // namespace platform::win32
