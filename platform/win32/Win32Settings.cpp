#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/Settings.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Handles.h"

namespace platform {

// A text value (REG_SZ, REG_EXPAND_SZ) is read in wide characters, so that a folder whose name
// the ANSI code page cannot spell still leads there (see win32/WideText.h); its ANSI spelling is
// what the byte interface gave, and counts against `maxBytes` as that did. Data of any other type
// is taken as text as it is, as the byte interface takes it.
std::optional<std::string> ReadUserSetting(const std::string& key, const std::string& valueName,
                                           std::size_t maxBytes) {
  win32::UniqueRegKey opened;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, opened.out()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::wstring wideName = win32::PathToWide(valueName);
  DWORD type = 0;
  std::vector<wchar_t> wide(maxBytes + 1);
  DWORD wideSize = static_cast<DWORD>(maxBytes * sizeof(wchar_t));
  const LONG wideResult = ::RegQueryValueExW(opened.get(), wideName.c_str(), nullptr, &type,
                                             reinterpret_cast<BYTE*>(wide.data()), &wideSize);
  if (wideResult == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::wstring text(wide.data(), std::min<std::size_t>(wideSize / sizeof(wchar_t), maxBytes));
    if (std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    std::string path = win32::WideToPath(text);
    if (path.size() > maxBytes) return std::nullopt;
    return path;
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
