// The application object: reads the run modes, then either unpacks the package into the current
// folder (test mode) or runs the update (normal mode).
#pragma once

namespace app {

class UpdaterApp {
 public:
  // The start-up hook. Always false: the process ends when it returns. exitCode() tells how.
  bool InitInstance();
  int exitCode() const { return exitCode_; }

 private:
  void RunTestMode();
  void RunNormalMode();

  int exitCode_ = 0;
};

}  // namespace app
