// Which programs hold a file open, for telling the player whom to close when a file is held
// (a failure of kind FailureKind::held, platform/FileFailure.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The names of the programs that hold the file at `path` open, in UTF-8, each once: on Windows
// what the Restart Manager tells (the program's name as it gives it, else the name of its
// executable file). Empty when the system names none; std::nullopt when it cannot tell (no
// Restart Manager session, a path it refuses). POSIX always answers std::nullopt: nothing there
// refuses a file for another program's sake, and a look through other processes' open files
// would see only this user's.
std::optional<std::vector<std::string>> ProgramsHolding(const std::string& path);

}  // namespace platform
