/*
 * Tests the reparse-point attribute; a failed query returns all bits set, so it is ruled out
 * first.
 */
#include <windows.h>

#include "platform/Links.h"
#include "platform/win32/WideText.h"

namespace platform {

bool IsLink(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::PathToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace platform
