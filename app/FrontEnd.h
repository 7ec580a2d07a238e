// The normal mode's front end: the update dialog shown the way this build shows windows (a real
// dialog on Windows, the console on the native build). The build picks the implementation.
#pragma once

namespace app {

// Runs the update dialog modally until it ends; returns the process exit code.
int RunUpdateDialog(bool launcherMode);

}  // namespace app
