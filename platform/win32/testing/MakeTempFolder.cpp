#include "platform/win32/testing/MakeTempFolder.h"

#include <windows.h>

#include <cstring>

extern "C" char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  unsigned seed = ::GetCurrentProcessId() * 2654435761u ^ ::GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned state = seed + ++counter * 40503u;
    for (std::size_t i = length - 6; i < length; ++i) {
      pattern[i] = kLetters[state % (sizeof kLetters - 1)];
      state = state / (sizeof kLetters - 1) + state * 69069u + 1;
    }
    if (::CreateDirectoryA(pattern, nullptr)) return pattern;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}
