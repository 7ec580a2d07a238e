// The running process: its executable, its command line, its end.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable (a byte string; at most 259 characters on Windows).
std::string ModulePath();

// The whole command line as one text, the program's own path as its first word. On POSIX the
// arguments are joined with single spaces, which is how the Windows command line reads.
std::string CommandLine();

// The application title: the executable's file name without its extension, in UTF-8. It is the
// caption of the program's message boxes.
std::string ApplicationTitle();
// The same for the executable at `modulePath` (a path as ModulePath gives it).
std::string ApplicationTitleOf(const std::string& modulePath);

// True when standard error goes to a terminal (a console window on Windows) rather than to a file
// or a pipe: where a line that rewrites itself, as a progress line does, is shown as such.
bool StandardErrorIsTerminal();

// Ends the process at once with `code`; no destructor runs. POSIX keeps the low 8 bits.
[[noreturn]] void EndProcess(int code);

}  // namespace platform
