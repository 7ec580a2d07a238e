#include <windows.h>

#include <cstdio>

#include "platform/Process.h"

namespace platform {

std::string ModulePath() {
  char buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A path cut short at MAX_PATH is no path at all.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::string(buffer, length);
}

std::string CommandLine() {
  const char* line = ::GetCommandLineA();
  return line ? std::string(line) : std::string();
}

void EndProcess(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace platform
