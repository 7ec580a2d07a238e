// CeilingFiles.h on POSIX: open, pread, write, close, mkdir.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "bench/CeilingFiles.h"

namespace ceiling {
namespace {

// Wraps bare file descriptors for positioned reads and sequential writes, with a constructor
// opening each one and the destructor closing it. Failed opens, reads, writes and folder creation
// end in Fail, which takes its text from errno and so has to directly follow the failed call.
[[noreturn]] void Fail(const char* operation, const std::string& path) {
  throw std::runtime_error(std::string("cannot ") + operation + " " + path + ": " +
                           std::strerror(errno));
}

}  // namespace

const char kSeparator = '/';

struct SourceFile::Handle {
  int fd;
};

SourceFile::SourceFile(const std::string& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", path);
  // Reached only with an open descriptor; when Fail throws, the destructor does not run, so it can
  // rely on handle_.
  handle_ = std::make_unique<Handle>(Handle{fd});
}

SourceFile::~SourceFile() {
  ::close(handle_->fd);
}

// pread leaves the descriptor's position alone, so reads do not depend on each other's order. It
// may return fewer bytes than asked for.
std::size_t SourceFile::ReadAt(void* buffer, std::size_t count, uint64_t offset) {
  const ssize_t got = ::pread(handle_->fd, buffer, count, static_cast<off_t>(offset));
  if (got < 0) Fail("read", path_);
  return static_cast<std::size_t>(got);
}

struct OutputFile::Handle {
  int fd;
};

OutputFile::OutputFile(const std::string& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create", path);
  handle_ = std::make_unique<Handle>(Handle{fd});
}

OutputFile::~OutputFile() {
  ::close(handle_->fd);
}

void OutputFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  // write may accept only part of the data, so the loop goes on from the first byte not yet taken.
  while (size > 0) {
    const ssize_t put = ::write(handle_->fd, bytes, size);
    if (put <= 0) Fail("write", path_);
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("make the folder", path);
}

}  // namespace ceiling
