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

std::string ApplicationTitle() {
  std::string path = ModulePath();
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void EndProcess(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace platform
