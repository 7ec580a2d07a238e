#include <windows.h>

#include "platform/MessageBox.h"
#include "platform/win32/WideText.h"

namespace platform {

// Through the wide-character interface, so the GBK texts and the UTF-8 caption read right
// whatever the system's code page is.
void ShowMessageBox(const std::string& caption, const std::string& text, BoxIcon icon) {
  const UINT style = MB_OK | (icon == BoxIcon::stop ? MB_ICONSTOP : 0);
  ::MessageBoxW(nullptr, win32::GbkToWide(text).c_str(), win32::Utf8ToWide(caption).c_str(), style);
}

}  // namespace platform
