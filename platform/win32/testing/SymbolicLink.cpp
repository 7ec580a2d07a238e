#include "platform/testing/SymbolicLink.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace testing_support {

// Without developer mode only an administrator may make links unless the flag below is given;
// a system that does not know the flag refuses the call, and the link is made once more
// without it. Wine answers the call with success and makes nothing, so what the name holds
// afterwards decides.
bool MakeFileLink(const std::string& target, const std::string& link) {
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const std::wstring wideTarget = platform::win32::PathToWide(target);
  const std::wstring wideLink = platform::win32::PathToWide(link);
  if (!::CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), kAllowUnprivileged) &&
      !::CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), 0)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wideLink.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace testing_support
