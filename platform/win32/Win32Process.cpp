#include <windows.h>

#include <cstdio>

#include "platform/Process.h"
#include "platform/win32/WideText.h"

namespace platform {

// Asked in wide characters, so that a folder whose name the ANSI code page cannot spell still
// leads to the file (see win32/WideText.h).
std::string ModulePath() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A path cut short at MAX_PATH is no path at all.
  if (length == 0 || length >= MAX_PATH) return {};
  return win32::WideToPath(std::wstring_view(buffer, length));
}

std::string CommandLine() {
  const char* line = ::GetCommandLineA();
  return line ? std::string(line) : std::string();
}

// A console answers its mode; a file, a pipe or the null device (which the C library's isatty
// takes for a terminal, being a character device) does not.
bool StandardErrorIsTerminal() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return error != nullptr && error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode) != 0;
}

void EndProcess(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace platform
