// Files on POSIX. Share modes are played with flock (see File.h); '\' in paths counts as '/', so
// one package yields the same tree on both systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/File.h"

namespace platform {
namespace {

std::string SystemPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string Reason(int error) {
  return std::strerror(error);
}

class PosixFile final : public FileHandle {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::read(fd_, bytes + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError("read", path_, Reason(errno));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void Write(const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::write(fd_, bytes + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError("write", path_, Reason(errno));
      }
      if (n == 0) throw FileError("write", path_, "nothing was written");
      done += static_cast<std::size_t>(n);
    }
  }

  uint64_t Seek(int64_t offset, SeekFrom from) override {
    int whence = from == SeekFrom::begin     ? SEEK_SET
                 : from == SeekFrom::current ? SEEK_CUR
                                             : SEEK_END;
    off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) throw FileError("seek in", path_, Reason(errno));
    return static_cast<uint64_t>(at);
  }

  uint64_t GetLength() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw FileError("get the length of", path_, Reason(errno));
    return static_cast<uint64_t>(st.st_size);
  }

  void SetLength(uint64_t length) override {
    if (length > static_cast<uint64_t>(INT64_MAX) ||
        ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      throw FileError("set the length of", path_, Reason(errno ? errno : EFBIG));
    }
  }

  void Flush() override {
    if (::fsync(fd_) != 0) throw FileError("flush", path_, Reason(errno));
  }

  void StartWriteBack(uint64_t offset, uint64_t length) override {
#ifdef SYNC_FILE_RANGE_WRITE
    // Queues the dirty pages of the range for writing and returns; an error here (a file system
    // without the call, a failing disk) is left for the next fsync to report.
    if (length == 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
        length > static_cast<uint64_t>(INT64_MAX) - offset) {
      return;
    }
    (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
  }

 private:
  int fd_;
  std::string path_;
};

// Owns a raw descriptor; -1 when none.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

class PosixFileSystem final : public FileSystem {
 public:
  // Every call stands on its own descriptor; nothing is shared between calls.
  bool ConcurrentUse() const override { return true; }

  std::unique_ptr<FileHandle> Open(const std::string& path, uint32_t flags) override {
    using namespace open_flags;
    if (path.empty() || path.size() >= kMaxPathChars) return nullptr;
    // Non-blocking until the file is known to be regular: the open of a pipe would otherwise wait
    // for the other end, and a terminal must not become the process's own.
    int mode = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (flags & accessMask) {
      case modeRead:
        mode |= O_RDONLY;
        break;
      case modeWrite:
        mode |= O_WRONLY;
        break;
      case modeReadWrite:
        mode |= O_RDWR;
        break;
      default:
        return nullptr;
    }
    const uint32_t share = flags & shareMask;
    const bool lock = share != shareDenyNone;
    const bool truncate = (flags & modeCreate) && !(flags & modeNoTruncate);
    if (flags & modeCreate) mode |= O_CREAT;
    // O_EXCL alone already refuses a final symbolic link; O_NOFOLLOW says so where it is meant.
    if ((flags & modeCreate) && (flags & modeCreateNew)) mode |= O_EXCL | O_NOFOLLOW;
    // With a lock, truncate only once the lock is ours, so a refused open changes nothing.
    if (truncate && !lock) mode |= O_TRUNC;

    const std::string systemPath = SystemPath(path);
    int fd = ::open(systemPath.c_str(), mode, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ||
        (truncate && lock && ::ftruncate(fd, 0) != 0)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd, path);
  }

  bool MakeFolder(const std::string& path) override {
    return ::mkdir(SystemPath(path).c_str(), 0777) == 0;
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(SystemPath(path).c_str(), &st) == 0;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(SystemPath(from).c_str(), SystemPath(to).c_str()) == 0;
  }

  bool RemoveFile(const std::string& path) override {
    return ::unlink(SystemPath(path).c_str()) == 0;
  }

  void SyncFolder(const std::string& path) override {
    const std::string systemPath = SystemPath(path.empty() ? std::string(".") : path);
    const int fd = ::open(systemPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileError("open the folder", path, Reason(errno));
    // Some file systems cannot sync a folder (EINVAL); their entries need no sync to last.
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL) throw FileError("flush the folder", path, Reason(error));
  }

#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // An fsync per file pays a journal commit and a flush of the disk's cache per file, which for
  // thousands of small files is most of an update's time. Here each file's bytes are written and
  // waited for on their own (sync_file_range reports a failed write of them, as fsync would), and
  // then one syncfs commits the metadata of all of them (sizes, allocations) and flushes the
  // disk's cache once. Write-back of a whole group of files is started before the first of them is
  // waited for, so the writes overlap.
  bool FlushFiles(const std::vector<std::string>& paths) override {
    constexpr std::size_t kGroup = 256;  // descriptors open at once, well below the usual limit
    // One open descriptor per file system met, for its syncfs at the end.
    std::map<dev_t, Descriptor> fileSystems;
    for (std::size_t first = 0; first < paths.size(); first += kGroup) {
      const std::size_t end = std::min(paths.size(), first + kGroup);
      std::vector<Descriptor> group(end - first);
      for (std::size_t i = first; i < end; ++i) {
        Descriptor& file = group[i - first];
        file.fd =
            ::open(SystemPath(paths[i]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st;
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        (void)::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (!fileSystems.count(st.st_dev)) fileSystems[st.st_dev].fd = ::dup(file.fd);
      }
      for (std::size_t i = first; i < end; ++i) {
        if (::sync_file_range(group[i - first].fd, 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
          throw FileError("flush", paths[i], Reason(errno));
        }
      }
    }
    for (const auto& [device, file] : fileSystems) {
      if (file.fd < 0 || ::syncfs(file.fd) != 0) {
        throw FileError("flush", paths.back(), Reason(file.fd < 0 ? EMFILE : errno));
      }
    }
    return true;
  }
#endif
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace platform
