// The log on POSIX: its place by the XDG base directory rules, its file appended to with O_APPEND.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/FolderPath.h"
#include "platform/Log.h"
#include "platform/LogFile.h"

namespace platform::log {
namespace {

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { ::close(fd_); }
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;

  // A signal may cut a write short, and the rest is written after it; a write that keeps being
  // interrupted, or takes nothing, is given up.
  bool Append(std::string_view bytes) override {
    std::size_t done = 0;
    int interruptions = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR && ++interruptions < 4) {
        continue;
      } else {
        return false;
      }
    }
    return true;
  }

  std::optional<uint64_t> Length() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  int fd_;
};

// Only an absolute path counts, as the XDG base directory rules say: a relative one would put the
// log wherever the program was started, in the installation.
const char* AbsolutePathIn(const char* variable) {
  const char* value = std::getenv(variable);
  return value && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::optional<std::string> DefaultPath() {
  if (const char* state = AbsolutePathIn("XDG_STATE_HOME")) {
    return std::string(state) + "/Quill/updater.log";
  }
  if (const char* home = AbsolutePathIn("HOME")) {
    return std::string(home) + "/.local/state/Quill/updater.log";
  }
  return std::nullopt;
}

// '\' separates as '/' does, as in every path of the file layer (PosixFileSystem.cpp), which made
// the folders. O_NONBLOCK makes the open of a pipe without a reader fail at once; on a regular
// file it changes nothing. O_NOFOLLOW makes a symbolic link at the name, dangling or not, fail
// the open (ELOOP), so that no line is ever written, and no file made, where one leads.
std::unique_ptr<LogFile> OpenLogFile(const std::string& path) {
  const std::string systemPath = WithSeparators(path, '/');
  const int fd =
      ::open(systemPath.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixLogFile>(fd);
}

LocalTime Now() {
  const time_t now = ::time(nullptr);
  struct tm local = {};
  if (::localtime_r(&now, &local) == nullptr) return {};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string_view BuildName() {
  return "native";
}

}  // namespace platform::log
