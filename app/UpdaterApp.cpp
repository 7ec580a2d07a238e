#include "app/UpdaterApp.h"

#include "app/ExitCodes.h"
#include "app/RunModes.h"
#include "app/TestMode.h"
#include "app/Texts.h"
#include "package/PatchPackage.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

bool UpdaterApp::InitInstance() {
  ReadRunModes();
  if (testMode) {
    RunTestMode();
  } else {
    RunNormalMode();
  }
  return false;
}

void UpdaterApp::RunTestMode() {
  PatchPackage package;
  exitCode_ = ::RunTestMode(package, platform::ApplicationTitle());
}

void UpdaterApp::RunNormalMode() {
  platform::ShowMessageBox(platform::ApplicationTitle(),
                           "The update dialog is not available in this build yet; use /test.");
  exitCode_ = kExitCancelled;
}
