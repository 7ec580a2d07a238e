#include "app/UpdaterApp.h"

#include <algorithm>
#include <thread>

#include "app/FrontEnd.h"
#include "app/RunModes.h"
#include "app/TestMode.h"
#include "package/PatchPackage.h"
#include "platform/Process.h"

namespace app {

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
  package::PatchPackage package;
  // One inflating lane per core: the entries of an unpack are independent.
  exitCode_ = app::RunTestMode(package, platform::ApplicationTitle(),
                               static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

void UpdaterApp::RunNormalMode() {
  exitCode_ = RunUpdateDialog(launcherMode);
}

}  // namespace app
