/*
 * Runs the update dialog on a console host and returns the process exit code.
 */
#include "app/FrontEnd.h"
#include "app/UpdateDialog.h"
#include "app/console/ConsoleDialogHost.h"

namespace app {

int RunUpdateDialog(bool launcherMode) {
  ConsoleDialogHost host;
  UpdateDialog dialog(host, launcherMode);
  return host.RunModal(dialog);
}

}  // namespace app
