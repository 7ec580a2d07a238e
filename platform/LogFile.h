// The log's file as each system keeps it (posix/PosixLog.cpp, win32/Win32Log.cpp): opened for
// appending only, so that every write lands at the end of the file as one piece, also when
// another updater appends to the same log. For platform/Log.cpp alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::log {

class LogFile {
 public:
  virtual ~LogFile() = default;

  // Appends all of `bytes` at the end of the file. False when the system took less. Never throws.
  virtual bool Append(std::string_view bytes) = 0;
  // The file's length now; nothing when the system cannot tell.
  virtual std::optional<uint64_t> Length() = 0;
};

// The regular file at `path`, made when missing (its folder must exist), for appending. Others
// may read it, append to it, rename it and remove it meanwhile. Null when it cannot be opened or
// is no regular file (a folder; a pipe, which is never waited for; a symbolic link, dangling or
// not, which is never followed). Never throws.
std::unique_ptr<LogFile> OpenLogFile(const std::string& path);

}  // namespace platform::log
