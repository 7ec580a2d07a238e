#include "app/UpdaterApp.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "app/FrontEnd.h"
#include "app/RunModes.h"
#include "app/TestMode.h"
#include "package/PatchPackage.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace app {

// The log is opened first, so that every step may write to it; one that cannot be opened is left
// out and changes nothing. A run that ends the process itself (launcher mode) leaves its lines
// written all the same.
bool UpdaterApp::InitInstance() {
  if (const std::optional<std::string> logPath = platform::log::DefaultPath()) {
    platform::log::Open(*logPath);
  }
  ReadRunModes();
  const char* mode = testMode ? "test" : launcherMode ? "launcher" : "normal";
  platform::log::Line("start " + platform::PathToUtf8(platform::ModulePath()) + ", mode " + mode +
                      ", build " + std::string(platform::log::BuildName()));
  if (testMode) {
    RunTestMode();
  } else {
    RunNormalMode();
  }
  platform::log::Close();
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
