// Files that are not files, for tests of the rule that only regular files are opened: a pipe
// whose other end nobody holds (a plain open of it waits for a partner, on POSIX for ever), and
// the system's null device.
#pragma once

#include <memory>
#include <string>

namespace testing_support {

class WaitingPipe {
 public:
  // POSIX: a named pipe (FIFO) at `path`. Windows: a named pipe "\\.\pipe\..." of its own, with
  // the server end held by this object and nobody connected; `path` is not used.
  explicit WaitingPipe(const std::string& path);
  // Stops the rescue below and closes what this object holds. The POSIX pipe stays on disk.
  ~WaitingPipe();
  WaitingPipe(const WaitingPipe&) = delete;
  WaitingPipe& operator=(const WaitingPipe&) = delete;

  // The name to open.
  const std::string& path() const { return path_; }

  // Should code under test wait on the pipe anyway (the fault a test is to catch), from 10 s on
  // the other end is opened and closed again and again, so that the waiting open returns and the
  // test fails instead of hanging.
 private:
  struct Rescue;
  std::string path_;
  std::unique_ptr<Rescue> rescue_;
};

// "/dev/null" on POSIX, "NUL" on Windows: a device that every process can open.
std::string NullDevicePath();

}  // namespace testing_support
