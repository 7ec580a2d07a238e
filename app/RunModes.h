// The command line's two switches.
//
// Every word (split at spaces only, the program's own path included) is examined after its first
// character: "Launcher" sets launcher mode, "test" sets test mode, both compared ignoring the case
// of ASCII letters. So /test, -TEST and xtest count, while a bare "test" or "/tests" do not. Only
// the first 512 characters of the command line are read.
#pragma once

#include <string_view>

namespace app {

struct RunModes {
  bool testMode = false;
  bool launcherMode = false;
};

inline constexpr std::size_t kCommandLineLimit = 512;

// The switches found in `commandLine`.
RunModes ParseRunModes(std::string_view commandLine);

// The process-wide flags. Both start false; ReadRunModes only ever sets them.
extern bool testMode;
extern bool launcherMode;

// Reads the process's command line into the two flags.
void ReadRunModes();

}  // namespace app
