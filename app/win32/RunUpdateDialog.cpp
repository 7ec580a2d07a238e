#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include "app/FrontEnd.h"
#include "app/UpdateDialog.h"
#include "app/win32/Win32DialogHost.h"

namespace app {

int RunUpdateDialog(bool launcherMode) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  Win32DialogHost host(::GetModuleHandleW(nullptr));
  UpdateDialog dialog(host, launcherMode);
  return host.RunModal(dialog);
}

}  // namespace app
