// Files on POSIX. Share modes are played with flock (see File.h); '\' in paths counts as '/', so
// one package yields the same tree on both systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/statfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/FileFailure.h"
#include "platform/FolderPath.h"
#include "platform/posix/PosixFileSystem.h"

namespace platform {
namespace {

// A '\' that is the trail byte of a GBK character stays (see FolderPath.h).
std::string SystemPath(std::string path) {
  return WithSeparators(std::move(path), '/');
}

// The one error of a call that failed with errno `error`, its kind told by the errno.
FileError SystemError(const char* operation, const std::string& path, int error) {
  return FileError(ErrnoFailure(operation, path, error));
}

// The refusal of an open that found no regular file: a folder is EISDIR, as the system's own
// refusal of a folder opened for writing reads.
FileFailure NotARegularFile(const char* operation, const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return ErrnoFailure(operation, path, EISDIR);
  return NotARegularFileFailure(operation, path);
}

// Records why a call that answers false or null failed; false, for the caller to return.
bool Refuse(FileFailure failure) {
  SetLastFileFailure(std::move(failure));
  return false;
}
bool Refuse(const char* operation, const std::string& path, int error) {
  return Refuse(ErrnoFailure(operation, path, error));
}

// A range mapped from its page-aligned start; `skip` bytes of that page lie before the range.
class PosixMapping final : public MappedRange {
 public:
  PosixMapping(void* start, std::size_t length, std::size_t skip)
      : MappedRange(static_cast<const uint8_t*>(start) + skip, length - skip),
        start_(start),
        length_(length) {}
  ~PosixMapping() override { ::munmap(start_, length_); }

 private:
  void* start_;
  std::size_t length_;
};

// Scratch memory: a shared, writable mapping of a file that has no name. The mapping keeps the
// file; unmapping it frees the file's blocks.
class PosixScratch final : public WritableRange {
 public:
  PosixScratch(void* start, std::size_t size) : WritableRange(static_cast<uint8_t*>(start), size) {}
  ~PosixScratch() override { ::munmap(data(), size()); }
};

// A new file open for reading and writing in `folder` that has no name (O_TMPFILE), so that nothing
// of it outlives the process, a crash or a power loss; -1 with errno EOPNOTSUPP where the system or
// the file system knows no such files (a named file removed at once would still be left under its
// name by a power loss between the two steps).
int OpenNamelessFile(const std::string& folder) {
#ifdef O_TMPFILE
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return unnamed;
#endif
  errno = EOPNOTSUPP;
  return -1;
}

class PosixFile final : public FileHandle {
  // Reads until `count` bytes are read or the file ends: `readSome(into, want, done)` reads up to
  // `want` bytes into `into`, `done` bytes read before, as read(2) answers.
  template <class ReadSome>
  std::size_t ReadFully(void* buffer, std::size_t count, ReadSome readSome) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = readSome(bytes + done, count - done, done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemError("read", path_, errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override {
    return ReadFully(buffer, count, [&](char* into, std::size_t want, std::size_t) {
      return ::read(fd_, into, want);
    });
  }

  // pread: the descriptor's position stays where it was.
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count) override {
    return ReadFully(buffer, count, [&](char* into, std::size_t want, std::size_t done) {
      if (offset > static_cast<uint64_t>(INT64_MAX) - done) return ssize_t{0};  // past every end
      return ::pread(fd_, into, want, static_cast<off_t>(offset + done));
    });
  }

  void Write(const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::write(fd_, bytes + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemError("write", path_, errno);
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
    if (at < 0) throw SystemError("seek in", path_, errno);
    return static_cast<uint64_t>(at);
  }

  uint64_t GetLength() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw SystemError("get the length of", path_, errno);
    return static_cast<uint64_t>(st.st_size);
  }

  void SetLength(uint64_t length) override {
    if (length > static_cast<uint64_t>(INT64_MAX) ||
        ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      throw SystemError("set the length of", path_, errno ? errno : EFBIG);
    }
  }

  void Flush() override {
    if (::fsync(fd_) != 0) throw SystemError("flush", path_, errno);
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

  std::unique_ptr<MappedRange> MapForReading(uint64_t offset, std::size_t size) override {
    // A mapping starts at a multiple of the page size.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (size == 0 || page <= 0) return nullptr;
    const uint64_t start = offset - offset % static_cast<uint64_t>(page);
    const std::size_t skip = static_cast<std::size_t>(offset - start);
    if (size > SIZE_MAX - skip || start > static_cast<uint64_t>(INT64_MAX)) return nullptr;
    // A page of the mapping past the file's end faults (SIGBUS) when it is touched, which would
    // end the program: a range that reaches past the end now is not mapped.
    struct stat st;
    if (::fstat(fd_, &st) != 0 || st.st_size < 0 || offset > static_cast<uint64_t>(st.st_size) ||
        size > static_cast<uint64_t>(st.st_size) - offset) {
      return nullptr;
    }
    void* at = ::mmap(nullptr, size + skip, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(start));
    if (at == MAP_FAILED) return nullptr;
    auto* view = new (std::nothrow) PosixMapping(at, size + skip, skip);
    if (!view) ::munmap(at, size + skip);
    return std::unique_ptr<MappedRange>(view);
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

#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
// The steps of making many files durable, for FlushFiles and the flush batch. An fsync per file
// pays a journal commit and a flush of the disk's cache per file, which for thousands of small
// files is most of an update's time. So where the file system is known to commit everything on
// syncfs (SyncfsCommitsFiles), each file's bytes are written and waited for on their own
// (sync_file_range reports a failed write of them, as fsync would), and then one syncfs per file
// system commits the metadata of all of them (sizes, allocations) and flushes the disk's cache
// once. Elsewhere (FUSE, network file systems, any type not known) syncfs may succeed and make
// nothing durable, so each file there gets its fsync when it is waited for. Up to kMaxStarted
// files are on their way at once, so the writes overlap either way.
class FlushPass {
 public:
  static constexpr std::size_t kMaxStarted = 256;  // descriptors held, well below the limit

  explicit FlushPass(const FlushCalls& calls) : calls_(calls) {}
  FlushPass(const FlushPass&) = delete;
  FlushPass& operator=(const FlushPass&) = delete;
  ~FlushPass() {
    for (const Started& file : started_)
      ::close(file.fd);
  }

  // Opens the file (never through a link, never waiting at a pipe) and starts its write-back.
  // False, with the failure recorded on the calling thread, when there is no regular file at
  // `path` that can be opened.
  bool Start(const std::string& path) {
    lastPath_ = path;
    const int fd = ::open(SystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Refuse("open", path, errno);
    struct stat st;
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
      Refuse(looked ? NotARegularFile("open", path, st) : ErrnoFailure("open", path, errno));
      ::close(fd);
      return false;
    }
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    auto met = fileSystems_.find(st.st_dev);
    if (met == fileSystems_.end()) {
      met = fileSystems_.try_emplace(st.st_dev).first;
      struct statfs about;
      // A type that cannot be learnt is no type known to commit on syncfs.
      met->second.syncfsCommits =
          ::fstatfs(fd, &about) == 0 && calls_.syncfsCommitsFiles(static_cast<long>(about.f_type));
      if (met->second.syncfsCommits) met->second.fd.fd = ::dup(fd);
    }
    started_.push_back({fd, path, !met->second.syncfsCommits});
    return true;
  }

  std::size_t started() const { return started_.size(); }

  // Waits for the writes of the file started first, or fsyncs it. Throws FileError naming it.
  void WaitForOldest() {
    const Started file = std::move(started_.front());
    started_.pop_front();
    const int result = file.fsync
                           ? calls_.fsync(file.fd)
                           : ::sync_file_range(file.fd, 0, 0,
                                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                   SYNC_FILE_RANGE_WAIT_AFTER);
    const int error = errno;
    ::close(file.fd);
    if (result != 0) throw SystemError("flush", file.path, error);
  }

  // Waits for every file still on its way, then syncs once each file system met that commits on
  // syncfs. Throws FileError.
  void Finish() {
    while (!started_.empty())
      WaitForOldest();
    for (const auto& [device, met] : fileSystems_) {
      if (!met.syncfsCommits) continue;  // each of its files had its fsync
      if (met.fd.fd < 0 || ::syncfs(met.fd.fd) != 0) {
        throw SystemError("flush", lastPath_, met.fd.fd < 0 ? EMFILE : errno);
      }
    }
  }

 private:
  struct Started {
    int fd;
    std::string path;
    bool fsync;  // its file system is not trusted to commit it on syncfs
  };
  struct FileSystemMet {
    bool syncfsCommits = false;
    Descriptor fd;  // for its syncfs, where it commits
  };
  const FlushCalls& calls_;
  std::deque<Started> started_;                 // write-back started, not yet waited for
  std::map<dev_t, FileSystemMet> fileSystems_;  // one per file system met
  std::string lastPath_;
};
#endif

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(FlushCalls calls = {}) : calls_(std::move(calls)) {}

  // Every call stands on its own descriptor; nothing is shared between calls.

  std::unique_ptr<WritableRange> MapScratch(const std::string& folder, std::size_t size) override {
    constexpr const char* kOperation = "make scratch space in";
    if (size == 0) return FileSystem::MapScratch(folder, size);  // no file maps to no bytes
    const std::string systemFolder = SystemPath(folder.empty() ? "." : folder);
    if (systemFolder.size() >= kMaxPathChars) {
      Refuse(kOperation, folder, ENAMETOOLONG);
      return nullptr;
    }
    if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      Refuse(kOperation, folder, EFBIG);
      return nullptr;
    }
    const int fd = OpenNamelessFile(systemFolder);
    // On a file system without unnamed files (some FUSE and network ones) the scratch space is
    // memory, as FileSystem's default gives it.
    if (fd < 0 && errno == EOPNOTSUPP) return FileSystem::MapScratch(folder, size);
    if (fd < 0) {
      Refuse(kOperation, folder, errno);
      return nullptr;
    }
    // Every block is allocated now: a page written later never finds the disk full, which would
    // end the program (SIGBUS) instead of failing this call.
    const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    void* at = MAP_FAILED;
    int error = reserved;
    if (reserved == 0) {
      at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      error = errno;
    }
    ::close(fd);  // the mapping holds the file for as long as it lives
    if (at == MAP_FAILED) {
      Refuse(kOperation, folder, error);
      return nullptr;
    }
    auto* range = new (std::nothrow) PosixScratch(at, size);
    if (!range) {
      ::munmap(at, size);
      Refuse(kOperation, folder, ENOMEM);
    }
    return std::unique_ptr<WritableRange>(range);
  }

  std::unique_ptr<FileHandle> Open(const std::string& path, uint32_t flags) override {
    using namespace open_flags;
    const char* operation = (flags & modeCreate) ? "create" : "open";
    if (path.empty() || path.size() >= kMaxPathChars) {
      Refuse(operation, path, path.empty() ? ENOENT : ENAMETOOLONG);
      return nullptr;
    }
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
        Refuse(operation, path, EINVAL);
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
    if (fd < 0) {
      // A pipe opened for writing with no reader answers ENXIO at once (the open does not wait):
      // it is no regular file, which is what the caller needs to hear.
      if (errno == ENXIO) {
        Refuse(NotARegularFileFailure(operation, path, ENXIO));
      } else {
        Refuse(operation, path, errno);
      }
      return nullptr;
    }
    struct stat st;
    std::optional<FileFailure> failure;
    if (::fstat(fd, &st) != 0) {
      failure = ErrnoFailure(operation, path, errno);
    } else if (!S_ISREG(st.st_mode)) {
      failure = NotARegularFile(operation, path, st);
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      failure = ErrnoFailure(operation, path, errno);
    } else if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Another opener's lock is what a sharing violation is on Windows: the file is held.
      const int error = errno;
      failure = ErrnoFailure(operation, path, error);
      if (error == EWOULDBLOCK) failure->kind = FailureKind::held;
    } else if (truncate && lock && ::ftruncate(fd, 0) != 0) {
      failure = ErrnoFailure(operation, path, errno);
    }
    if (failure) {
      ::close(fd);
      Refuse(std::move(*failure));
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd, path);
  }

  bool MakeFolder(const std::string& path) override {
    return ::mkdir(SystemPath(path).c_str(), 0777) == 0 || Refuse("make the folder", path, errno);
  }

  // Absence is an answer; any other failure to look (no right to search a folder on the way, a
  // loop of links) is recorded.
  bool Exists(const std::string& path) override {
    struct stat st;
    if (::stat(SystemPath(path).c_str(), &st) == 0) return true;
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) Refuse("look at", path, error);
    return false;
  }

  EntryKind KindAt(const std::string& path) override {
    struct stat st;
    if (::lstat(SystemPath(path).c_str(), &st) != 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) return EntryKind::none;
      FileFailure failure = ErrnoFailure("look at", path, error);
      SetLastFileFailure(failure);
      throw FileError(std::move(failure));
    }
    if (S_ISREG(st.st_mode)) return EntryKind::file;
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    return EntryKind::other;
  }

  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    struct stat st;
    if (::stat(SystemPath(path).c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0};
  }

  std::optional<std::string> FullPathOf(const std::string& path) override {
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(SystemPath(path).c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
  }

  // The blocks left to unprivileged writers (f_bavail, not f_bfree, which counts the blocks kept
  // for root too) in units of f_frsize. A product past 64 bits says as much as fits. A file
  // system that counts no blocks at all cannot tell (a FUSE file system without statfs answers
  // all zeros), which is not the same as a full one.
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override {
    struct statvfs st;
    if (::statvfs(SystemPath(path).c_str(), &st) != 0 || st.f_blocks == 0) return std::nullopt;
    const uint64_t blocks = st.f_bavail;
    const uint64_t blockSize = st.f_frsize;
    if (blockSize != 0 && blocks > std::numeric_limits<uint64_t>::max() / blockSize) {
      return std::numeric_limits<uint64_t>::max();
    }
    return blocks * blockSize;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(SystemPath(from).c_str(), SystemPath(to).c_str()) == 0 ||
           Refuse("rename", from, errno);
  }

  bool RemoveFile(const std::string& path) override {
    return ::unlink(SystemPath(path).c_str()) == 0 || Refuse("remove", path, errno);
  }

  bool RemoveFolder(const std::string& path) override {
    // Refuses a link (ENOTDIR).
    return ::rmdir(SystemPath(path).c_str()) == 0 || Refuse("remove the folder", path, errno);
  }

  void SyncFolder(const std::string& path) override {
    const std::string systemPath = SystemPath(path.empty() ? std::string(".") : path);
    const int fd = ::open(systemPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SystemError("open the folder", path, errno);
    // Some file systems cannot sync a folder (EINVAL); their entries need no sync to last.
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL) throw SystemError("flush the folder", path, error);
  }

#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // See FlushPass: one syncfs instead of an fsync per file, where the file system commits on it.
  bool FlushFiles(const std::vector<std::string>& paths) override {
    FlushPass pass(calls_);
    for (const std::string& path : paths) {
      if (!pass.Start(path)) return false;
      if (pass.started() >= FlushPass::kMaxStarted) pass.WaitForOldest();
    }
    pass.Finish();
    return true;
  }

  std::unique_ptr<FlushBatch> StartFlushBatch() override {
    try {
      return std::make_unique<BackgroundFlushBatch>(calls_);
    } catch (const std::system_error&) {  // no thread to be had: flush at the end instead
      return FileSystem::StartFlushBatch();
    }
  }

 private:
  // FlushFiles spread over the time the files are made. A thread of the batch's own starts each
  // file's write-back as it is added (FlushPass), so the caller never pays for handing pages to
  // the disk; while no file waits to be started, it waits for the oldest started one's writes.
  // Finish then waits for the last few files and syncs each file system once.
  class BackgroundFlushBatch final : public FlushBatch {
   public:
    explicit BackgroundFlushBatch(const FlushCalls& calls)
        : pass_(calls), worker_([this] { Work(); }) {}
    ~BackgroundFlushBatch() override { Stop(/*abandon=*/true); }
    BackgroundFlushBatch(const BackgroundFlushBatch&) = delete;
    BackgroundFlushBatch& operator=(const BackgroundFlushBatch&) = delete;

    void Add(const std::string& path) override {
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(path);
        // A sleeping worker is woken for a handful of files at a time: waking it for each small
        // file would cost the caller a system call and a switch per file.
        wake = sleeping_ && queue_.size() >= kWakeFor;
      }
      if (wake) wake_.notify_one();
    }

    bool Finish() override {
      Stop(/*abandon=*/false);  // the worker has started and waited for every file
      if (error_) std::rethrow_exception(error_);
      if (missing_) {
        // The open failed on the worker's thread: its reason is told on the caller's.
        SetLastFileFailure(missingFailure_);
        return false;
      }
      pass_.Finish();
      return true;
    }

   private:
    static constexpr std::size_t kWakeFor = 16;

    void Stop(bool abandon) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (abandon) abandoned_ = true;
        finishing_ = true;
      }
      wake_.notify_one();
      if (worker_.joinable()) worker_.join();
    }

    void Work() {
      for (;;) {
        std::string path;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          if (abandoned_) return;
          if (queue_.empty()) {
            if (failed_ || pass_.started() == 0) {
              if (finishing_) return;
              sleeping_ = true;
              wake_.wait(lock);
              sleeping_ = false;
              continue;
            }
          } else {
            path = std::move(queue_.front());
            queue_.pop_front();
          }
        }
        if (failed_) continue;  // the batch has failed; what comes is only taken off the queue
        try {
          if (path.empty()) {
            pass_.WaitForOldest();
          } else if (!pass_.Start(path)) {
            missing_ = true;
            missingFailure_ = LastFileFailure();
            failed_ = true;
          } else if (pass_.started() >= FlushPass::kMaxStarted) {
            pass_.WaitForOldest();
          }
        } catch (...) {
          error_ = std::current_exception();
          failed_ = true;
        }
      }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;  // added, not yet started
    bool finishing_ = false;
    bool abandoned_ = false;
    bool sleeping_ = false;  // the worker waits for files to be added
    // The worker's own until it has ended; Finish reads them after joining it.
    FlushPass pass_;
    bool failed_ = false;
    bool missing_ = false;
    FileFailure missingFailure_;  // why the open of the missing file failed
    std::exception_ptr error_;
    std::thread worker_;  // last, so that it starts once everything above is made
  };
#endif

  FlushCalls calls_;
};

}  // namespace

bool SyncfsCommitsFiles(long fileSystemType) {
  // The magic numbers of <linux/magic.h>, compared as the 32 bits they are (f_type is signed on
  // some systems).
  switch (static_cast<uint32_t>(fileSystemType)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // XFS
    case 0x9123683Eu:  // Btrfs
    case 0x01021994u:  // tmpfs
      return true;
    default:
      return false;
  }
}

std::unique_ptr<FileSystem> MakePosixFileSystem(FlushCalls calls) {
  return std::make_unique<PosixFileSystem>(std::move(calls));
}

FileSystem& SystemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace platform
