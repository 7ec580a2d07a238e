// The updater's log: one UTF-8 line per step, with the local time, in a file a player can send to
// support. It lives in the user's own application-data folder, never in the installation or the
// unpack folder (a refused update leaves those as they were).
//
// Writing to it never changes what the program does: a log that cannot be opened or written is
// left out, silently, and no call here throws.
//
// The file is written with the system's own calls, never through a FileSystem a caller holds, so
// that a test's fake file system never sees it. Each line goes to the system as one append at the
// file's end, whoever else appends, and nothing waits for the disk: a process that is killed
// leaves every line it wrote, and a power loss may take the last ones.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::log {

// Where the log goes: Windows, %LOCALAPPDATA%\Quill\updater.log, else in the known folder of
// local application data; elsewhere $XDG_STATE_HOME/Quill/updater.log, else
// $HOME/.local/state/Quill/updater.log. A variable with a relative path counts as unset: it would
// put the log in the folder the program runs in. Nothing when the folder cannot be told. The path
// is spelled as every other path of this build (on Windows a wide root where the ANSI code page
// cannot spell it, platform/win32/WideText.h).
std::optional<std::string> DefaultPath();

// Starts writing lines to the file at `path` (its folders made when missing), appended to what it
// holds; a log already open is closed first. When a line would take the file past kMaxBytes, it
// is renamed to `path` + ".1" (replacing an older one) and a new one begun, so the log and its
// predecessor hold the newest lines in at most twice that. False when it cannot be opened (a
// folder in the way, no right to write there, a symbolic link at the name, which is never
// followed); lines are then dropped. A link at `path` + ".1" is replaced by the rename itself.
bool Open(const std::string& path);
// Stops writing (the file is closed). Lines are dropped until the next Open.
void Close();
// Whether lines go anywhere.
bool IsOpen();

inline constexpr std::size_t kMaxBytes = 1u << 20;
// A longer text is cut here (at the start of a UTF-8 character), so that no one line can break
// the bound above.
inline constexpr std::size_t kMaxTextBytes = 8192;

// One line: "2027-01-03 15:04:05 " (local time), `text` (UTF-8; line breaks and other control
// bytes in it become blanks, and every byte that is no part of a well-formed UTF-8 sequence is
// written as \xNN, capital hex, so that the file is always UTF-8), and a line break. Safe from
// any thread.
void Line(std::string_view text);

// The program's own texts are GBK byte strings: this is one as a log line takes it.
std::string FromGbk(std::string_view gbk);

// Which build writes the log: "native" or "windows".
std::string_view BuildName();

// A moment of the local clock, as a line shows it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The local clock now.
LocalTime Now();

// The bytes Line writes for `text` at `time`.
std::string FormatLine(const LocalTime& time, std::string_view text);

}  // namespace platform::log
