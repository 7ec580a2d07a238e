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

}  // namespace app_testing
