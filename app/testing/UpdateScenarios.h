// Scenarios of the updater end to end that both front ends play: the console one
// (app/tests/UpdaterConsoleTest.cpp) and the Windows one with its real dialog
// (tests/windows/UpdateScenariosTest.cpp). The rows say what must happen; each runner sets the
// scene its own way and checks what its front end shows.
#pragma once

#include <cstdint>

namespace app_testing {

// The version gate. Every patch leads to kGateNewVersion from its minimum version; the
// installation is at `installed`. A patch applies from its minimum up to, not including, its new
// version, also across a gap of versions it never saw; otherwise it says the versions do not fit
// and changes nothing.
inline constexpr uint32_t kGateNewVersion = 503;

struct VersionGateScenario {
  uint32_t minVersion;
  uint32_t installed;
  bool admitted;
};

inline constexpr VersionGateScenario kVersionGate[] = {
    {502, 501, false}, {502, 502, true}, {502, 503, false}, {500, 499, false},
    {500, 500, true},  {500, 501, true}, {500, 502, true},  {500, 503, false},
};

// Launcher mode. Started by the launcher (the word `word` on its command line), the updater ends
// right after the update with the launcher's exit code (43981), failed entry or not; a refusal ends
// it as in the normal mode. Every row runs a patch from 502 to 503 on an installation whose base
// archive is at 502, prepared as `situation` says.
enum class LauncherSituation {
  plain,
  folderInTheWayOfReadme,  // a folder stands where the patch's readme.txt is to land
  patchArchiveAlreadyNew,  // the patch archive is at 503 already
};
enum class LauncherEnd { launcherExit, cancelled };

inline constexpr const char* kUpdateFailedText = "更新失败，请重新运行更新程序";
inline constexpr const char* kWrongVersionText = "更新文件版本不正确";

struct LauncherScenario {
  const char* name;
  const char* word;
  LauncherSituation situation;
  LauncherEnd end;
  const char* box;  // the one box shown (its text, UTF-8); nullptr for none
  bool updated;     // every file of the patch is in place
};

inline constexpr LauncherScenario kLauncherMode[] = {
    {"an update", "/Launcher", LauncherSituation::plain, LauncherEnd::launcherExit, nullptr, true},
    {"the word in another case and with another first character", "-LAUNCHER",
     LauncherSituation::plain, LauncherEnd::launcherExit, nullptr, true},
    {"an update with a failed entry", "/Launcher", LauncherSituation::folderInTheWayOfReadme,
     LauncherEnd::launcherExit, kUpdateFailedText, false},
    {"a refusal", "/Launcher", LauncherSituation::patchArchiveAlreadyNew, LauncherEnd::cancelled,
     kWrongVersionText, false},
};

}  // namespace app_testing
