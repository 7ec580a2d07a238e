/*
 * Replaces the six trailing X's with letters and digits derived from the process id, the tick
 * count and a running counter, then creates the folder, moving on to another name while the one
 * tried is taken.
 */
#include "platform/testing/MakeTempFolder.h"

#include <windows.h>

namespace testing_support {

bool MakeTempFolder(std::string& pattern) {
  const std::size_t length = pattern.size();
  if (length < 6 || pattern.compare(length - 6, 6, "XXXXXX") != 0) return false;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  unsigned seed = ::GetCurrentProcessId() * 2654435761u ^ ::GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned state = seed + ++counter * 40503u;
    for (std::size_t i = length - 6; i < length; ++i) {
      pattern[i] = kLetters[state % (sizeof kLetters - 1)];
      state = state / (sizeof kLetters - 1) + state * 69069u + 1;
    }
    if (::CreateDirectoryA(pattern.c_str(), nullptr)) return true;
    // Another name helps only against a collision; a missing parent folder would fail all 100
    // times.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace testing_support
