#include "app/UpdaterApp.h"

#include "app/FrontEnd.h"
#include "app/RunModes.h"
#include "app/TestMode.h"
#include "package/PatchPackage.h"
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
  exitCode_ = RunUpdateDialog(launcherMode);
}
