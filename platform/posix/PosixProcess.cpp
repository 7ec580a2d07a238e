/*
 * Reads the running process's own path and arguments from /proc, tests its standard error, and
 * ends it.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/Process.h"

namespace platform {

std::string ModulePath() {
  char buffer[4096];
  // readlink adds no terminating NUL, so the string is built from the count n.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0')
    raw.pop_back();
  for (char& c : raw) {
    if (c == '\0') c = ' ';
  }
  return raw;
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

void EndProcess(int code) {
  // _exit skips the flushing of stdio buffers.
  std::fflush(nullptr);
  ::_exit(code & 0xFF);
}

}  // namespace platform
