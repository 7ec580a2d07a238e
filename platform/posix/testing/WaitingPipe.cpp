#include "platform/testing/WaitingPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {

struct WaitingPipe::Rescue {
  std::mutex mutex;
  std::condition_variable stop;
  bool stopping = false;
  std::thread thread;
};

WaitingPipe::WaitingPipe(const std::string& path) : path_(path), rescue_(new Rescue) {
  if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("cannot make a pipe " + path);
  rescue_->thread = std::thread([rescue = rescue_.get(), fifo = path_] {
    std::unique_lock<std::mutex> lock(rescue->mutex);
    if (rescue->stop.wait_for(lock, std::chrono::seconds(10), [&] { return rescue->stopping; })) {
      return;
    }
    // Opening both ends at once never waits; it lets a waiting opener of either end go on. The
    // zero bytes written wake a reader that holds the writing end itself; closing again leaves
    // other readers at the end of the data and a writer without a reader.
    static const char kZeros[4096] = {};
    while (!rescue->stop.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return rescue->stopping; })) {
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      (void)!::write(fd, kZeros, sizeof kZeros);
      ::close(fd);
    }
  });
}

WaitingPipe::~WaitingPipe() {
  {
    std::lock_guard<std::mutex> lock(rescue_->mutex);
    rescue_->stopping = true;
  }
  rescue_->stop.notify_all();
  rescue_->thread.join();
}

std::string NullDevicePath() {
  return "/dev/null";
}

}  // namespace testing_support
