/*
 * Runs the update dialog on a console host, which outlives it.
 */
#include "app/FrontEnd.h"
#include "app/UpdateDialog.h"
#include "app/console/ConsoleDialogHost.h"

int RunUpdateDialog(bool launcherMode) {
  ConsoleDialogHost host;
  UpdateDialog dialog(host, launcherMode);
  return host.RunModal(dialog);
}
