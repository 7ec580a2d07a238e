// The updater's log: one UTF-8 line per step, with the local time, in a file a player can send to
// support. It lives in the user's own application-data folder, never in the installation or the
// unpack folder (a refused update leaves those as they were).
//
// Writing to it never changes what the program does: a log that cannot be opened or written is
// left out, silently, and no call here throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::log {

// Where the log goes: Windows, %LOCALAPPDATA%\Quill\updater.log; elsewhere
// $XDG_STATE_HOME/Quill/updater.log, else ~/.local/state/Quill/updater.log. Nothing when the
// folder cannot be told.
std::optional<std::string> DefaultPath();

// Starts writing lines to the file at `path` (its folders made when missing), appended to what it
// holds. When the file passes kMaxBytes, it is renamed to `path` + ".1" (replacing an older one)
// and a new one begun, so the log and its predecessor hold the newest lines in at most twice that.
// False when it cannot be opened; lines are then dropped.
bool Open(const std::string& path);
// Stops writing (the file is closed). Lines are dropped until the next Open.
void Close();
// Whether lines go anywhere.
bool IsOpen();

inline constexpr std::size_t kMaxBytes = 1u << 20;

// One line: "2027-01-03 15:04:05 " (local time), `text` (UTF-8; line breaks in it become blanks),
// and a line break. Safe from any thread.
void Line(std::string_view text);

}  // namespace platform::log
