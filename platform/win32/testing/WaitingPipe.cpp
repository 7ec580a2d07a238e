#include "platform/testing/WaitingPipe.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "platform/win32/Win32Handles.h"

namespace testing_support {

// A Windows client never waits for a named pipe's server (it is there or the open fails), so
// there is nothing to rescue: the server end is all this object holds.
struct WaitingPipe::Rescue {
  platform::win32::UniqueHandle server;
};

WaitingPipe::WaitingPipe(const std::string&) : rescue_(new Rescue) {
  static std::atomic<unsigned> counter{0};
  path_ = "\\\\.\\pipe\\updater-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
          std::to_string(++counter);
  rescue_->server = platform::win32::UniqueHandle(::CreateNamedPipeA(
      path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  if (!rescue_->server.valid()) throw std::runtime_error("cannot make a pipe " + path_);
}

WaitingPipe::~WaitingPipe() = default;

std::string NullDevicePath() {
  return "NUL";
}

}  // namespace testing_support
