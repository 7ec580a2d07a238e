// Single message boxes with an OK button. The program links the implementation it shows them
// with (see platform/CMakeLists.txt).
//
// Windows: a real box through the wide-character interface. POSIX: one line "CAPTION: TEXT" on
// standard error, in UTF-8; it does not wait.
#pragma once

#include <string>

namespace platform {

enum class BoxIcon { none, stop };

// `caption` is UTF-8: the application title (platform::ApplicationTitle), which may hold any
// character a file name holds, or an ASCII word. `text` is a GBK byte string, as the program's
// texts are.
void ShowMessageBox(const std::string& caption, const std::string& text,
                    BoxIcon icon = BoxIcon::none);

}  // namespace platform
