// A program of its own that holds a file, for the tests of what the file layer does while another
// program holds one:
//
//   hold_file PATH MARKER MILLISECONDS
//
// opens the existing file PATH for reading and writing, sharing nothing, makes the file MARKER once
// it holds PATH, and lets go after MILLISECONDS or as soon as MARKER is removed, whichever comes
// first. Exits with 0 once it has let go, 1 for wrong arguments, 2 when PATH cannot be held and 3
// when MARKER cannot be made.
#include <windows.h>

#include <cstdlib>

#include "platform/win32/Win32Handles.h"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const char* path = argv[1];
  const char* marker = argv[2];
  const ULONGLONG until = ::GetTickCount64() + std::strtoull(argv[3], nullptr, 10);
  platform::win32::UniqueHandle held(::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held.valid()) return 2;
  // Closed at once: a removal of a file that is still open would wait for the close.
  if (!platform::win32::UniqueHandle(::CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr))
           .valid()) {
    return 3;
  }
  while (::GetTickCount64() < until && ::GetFileAttributesA(marker) != INVALID_FILE_ATTRIBUTES)
    ::Sleep(10);
  held.Reset();
  return 0;
}
