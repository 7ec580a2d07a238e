/*
 * Turns a system error number into text for messages: English first, then the system's own
 * language, then the bare number, so the result is never empty.
 */
#include "platform/win32/SystemError.h"

namespace platform::win32 {

std::string SystemErrorText(DWORD error) {
  char buffer[512];
  // System texts may hold inserts such as %1; no arguments are passed for them, so they must stay
  // unexpanded.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length =
      ::FormatMessageA(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer,
                       sizeof buffer, nullptr);
  // A system without English messages still has its own.
  if (length == 0)
    length = ::FormatMessageA(flags, nullptr, error, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "system error " + std::to_string(error) : text;
}

}  // namespace platform::win32
