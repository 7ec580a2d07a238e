#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/Settings.h"
#include "platform/win32/Win32Handles.h"

namespace platform {

// The value's type is neither asked for nor checked: its data is taken as text.
std::optional<std::string> ReadUserSetting(const std::string& key, const std::string& valueName,
                                           std::size_t maxBytes) {
  win32::UniqueRegKey opened;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, opened.out()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<char> buffer(maxBytes);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (::RegQueryValueExA(opened.get(), valueName.c_str(), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string text(buffer.data(), std::min<std::size_t>(size, buffer.size()));
  if (std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace platform
