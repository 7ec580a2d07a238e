#include "platform/File.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

namespace {

FileFailure Completed(FileFailure failure) {
  if (failure.kind == FailureKind::none) failure.kind = FailureKind::other;
  if (failure.localReason.empty()) failure.localReason = failure.reason;
  return failure;
}

}  // namespace

FileError::FileError(std::string operation, std::string path, std::string reason)
    : FileError(std::move(operation), std::move(path), std::move(reason), FailureKind::other) {}

FileError::FileError(std::string operation, std::string path, std::string reason, FailureKind kind)
    : FileError(FileFailure{std::move(operation), std::move(path), std::move(reason), {}, kind}) {}

FileError::FileError(FileFailure failure)
    : std::runtime_error("cannot " + failure.operation + " " + failure.path + ": " +
                         failure.reason),
      failure_(Completed(std::move(failure))) {}

namespace {
std::atomic<std::chrono::milliseconds::rep> heldFileRetryLimit{kDefaultHeldFileRetryLimit.count()};
}  // namespace

void SetHeldFileRetryLimit(std::chrono::milliseconds limit) {
  heldFileRetryLimit = std::max<std::chrono::milliseconds::rep>(limit.count(), 0);
}

std::chrono::milliseconds HeldFileRetryLimit() {
  return std::chrono::milliseconds(heldFileRetryLimit.load());
}

bool File::Open(const std::string& path, uint32_t flags) {
  handle_.reset();
  path_ = path;
  handle_ = fileSystem_->Open(path, flags);
  return handle_ != nullptr;
}

FileHandle& File::Handle(const char* operation) const {
  if (!handle_) throw FileError(operation, path_, "the file is not open");
  return *handle_;
}

std::size_t File::Read(void* buffer, std::size_t count) const {
  return Handle("read").Read(buffer, count);
}

std::size_t File::ReadAt(uint64_t offset, void* buffer, std::size_t count) const {
  return Handle("read").ReadAt(offset, buffer, count);
}

std::size_t FileHandle::ReadAt(uint64_t offset, void* buffer, std::size_t count) {
  // Seek takes a signed offset: one past its range is past every file's end.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  Seek(static_cast<int64_t>(offset), SeekFrom::begin);
  return Read(buffer, count);
}

void File::Write(const void* buffer, std::size_t count) {
  Handle("write").Write(buffer, count);
}

uint64_t File::Seek(int64_t offset, SeekFrom from) const {
  return Handle("seek in").Seek(offset, from);
}

uint64_t File::GetLength() const {
  return Handle("get the length of").GetLength();
}

void File::SetLength(uint64_t length) {
  Handle("set the length of").SetLength(length);
}

void File::Flush() {
  Handle("flush").Flush();
}

void File::StartWriteBack(uint64_t offset, uint64_t length) {
  if (handle_) handle_->StartWriteBack(offset, length);
}

std::unique_ptr<MappedRange> File::MapForReading(uint64_t offset, std::size_t size) const {
  return handle_ ? handle_->MapForReading(offset, size) : nullptr;
}

bool File::CloseRenamingTo(const std::string& to) {
  if (!handle_) {
    SetLastFileFailure({"rename", path_, "the file is not open", {}, FailureKind::other, 0});
    return false;
  }
  const std::optional<bool> renamed = handle_->RenameWhileOpen(to);
  handle_.reset();
  return renamed ? *renamed : fileSystem_->Rename(path_, to);
}

bool FileSystem::FlushFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::unique_ptr<FileHandle> handle =
        Open(path, open_flags::modeWrite | open_flags::shareDenyNone);
    if (!handle) return false;
    handle->Flush();
  }
  return true;
}

namespace {

class CollectingFlushBatch final : public FlushBatch {
 public:
  explicit CollectingFlushBatch(FileSystem& fileSystem) : fileSystem_(fileSystem) {}
  void Add(const std::string& path) override { paths_.push_back(path); }
  bool Finish() override { return fileSystem_.FlushFiles(paths_); }

 private:
  FileSystem& fileSystem_;
  std::vector<std::string> paths_;
};

// See StartFlushingBeside. The worker takes the files in the order added, each through its own
// handle when it came with one; a file that cannot be opened or a flush that fails ends its work
// (the rest is only taken off the queue, their handles closed), and Finish reports it.
class FlushingBatch final : public FlushBatch {
 public:
  explicit FlushingBatch(FileSystem& fileSystem)
      : fileSystem_(fileSystem), worker_([this] { Work(); }) {}
  ~FlushingBatch() override { Stop(/*abandon=*/true); }
  FlushingBatch(const FlushingBatch&) = delete;
  FlushingBatch& operator=(const FlushingBatch&) = delete;

  void Add(const std::string& path) override { AddOpen(nullptr, path); }

  void AddOpen(std::unique_ptr<FileHandle> file, const std::string& path) override {
    {
      std::lock_guard<std::mutex> held(mutex_);
      queue_.push_back({path, std::move(file)});
    }
    wake_.notify_one();
  }

  bool Finish() override {
    Stop(/*abandon=*/false);  // the worker has flushed every file added
    if (error_) std::rethrow_exception(error_);
    // The open failed on the worker's thread: its reason is told on the caller's.
    if (missing_) SetLastFileFailure(missingFailure_);
    return !missing_;
  }

 private:
  void Stop(bool abandon) {
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (abandon) abandoned_ = true;
      finishing_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

  struct Added {
    std::string path;
    std::unique_ptr<FileHandle> file;  // null: opened again by name
  };

  void Work() {
    for (;;) {
      Added next;
      {
        std::unique_lock<std::mutex> held(mutex_);
        wake_.wait(held, [this] { return abandoned_ || finishing_ || !queue_.empty(); });
        if (abandoned_ || (queue_.empty() && finishing_)) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      if (missing_ || error_) continue;
      try {
        const std::unique_ptr<FileHandle> handle =
            next.file
                ? std::move(next.file)
                : fileSystem_.Open(next.path, open_flags::modeWrite | open_flags::shareDenyNone);
        if (handle) {
          handle->Flush();
        } else {
          missing_ = true;
          missingFailure_ = LastFileFailure();
        }
      } catch (...) {
        error_ = std::current_exception();
      }
    }
  }

  FileSystem& fileSystem_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Added> queue_;  // added, not yet flushed
  bool finishing_ = false;
  bool abandoned_ = false;
  // The worker's own until it has ended; Finish reads them after joining it.
  bool missing_ = false;
  FileFailure missingFailure_;  // why the open of the missing file failed
  std::exception_ptr error_;
  std::thread worker_;  // last, so that it starts once everything above is made
};

}  // namespace

std::vector<FileFailure> FileSystem::RenameFiles(
    const std::vector<std::pair<std::string, std::string>>& renames) {
  return RenameSideBySide(*this, renames, 1);
}

std::vector<FileFailure> RenameSideBySide(
    FileSystem& fileSystem, const std::vector<std::pair<std::string, std::string>>& renames,
    unsigned threads) {
  std::vector<FileFailure> failures(renames.size());
  std::atomic<std::size_t> next{0};
  // Each thread takes the next pair not yet taken; a failure is written to the pair's own slot.
  const auto work = [&] {
    for (std::size_t i = next++; i < renames.size(); i = next++) {
      ClearLastFileFailure();
      if (fileSystem.Rename(renames[i].first, renames[i].second)) continue;
      failures[i] = LastFileFailure();
      if (failures[i].kind == FailureKind::none) {
        failures[i] = {"rename",
                       renames[i].first,
                       "the rename failed",
                       "the rename failed",
                       FailureKind::other,
                       0};
      }
    }
  };
  std::vector<std::thread> helpers;
  // A thread costs more than a rename or two: a handful of renames are done on this one.
  constexpr std::size_t kRenamesPerThread = 8;
  const std::size_t wanted = std::min<std::size_t>(threads, renames.size() / kRenamesPerThread);
  try {
    while (helpers.size() + 1 < wanted)
      helpers.emplace_back(work);
  } catch (const std::system_error&) {  // fewer threads do the same, only slower
  }
  work();
  for (std::thread& helper : helpers)
    helper.join();
  return failures;
}

std::unique_ptr<FlushBatch> FileSystem::StartFlushBatch() {
  return std::make_unique<CollectingFlushBatch>(*this);
}

std::unique_ptr<FlushBatch> StartFlushingBeside(FileSystem& fileSystem) {
  try {
    return std::make_unique<FlushingBatch>(fileSystem);
  } catch (const std::system_error&) {  // no thread to be had: flush at the end instead
    return fileSystem.FileSystem::StartFlushBatch();
  }
}

namespace {

// Scratch memory from operator new, as the rest of the program takes its memory, so that a test
// that makes large requests fail finds this one refused too.
class HeapScratch final : public WritableRange {
 public:
  HeapScratch(uint8_t* data, std::size_t size) : WritableRange(data, size) {}
  ~HeapScratch() override { ::operator delete(data()); }
};

}  // namespace

std::unique_ptr<WritableRange> FileSystem::MapScratch(const std::string& folder, std::size_t size) {
  // A range of no bytes still has an address, which a caller may hand on.
  void* memory = ::operator new(std::max<std::size_t>(size, 1), std::nothrow);
  auto* range =
      memory ? new (std::nothrow) HeapScratch(static_cast<uint8_t*>(memory), size) : nullptr;
  if (!range) {
    ::operator delete(memory);
    SetLastFileFailure(ErrnoFailure("make scratch space in", folder, ENOMEM));
  }
  return std::unique_ptr<WritableRange>(range);
}

bool CreateFresh(File& file, const std::string& path, uint32_t flags) {
  using namespace open_flags;
  flags |= modeCreate | modeCreateNew;
  // Most names hold nothing: the exclusive create alone decides, one call. Only a create refused
  // because something sits at the name removes that (a file or a link itself, never what a link
  // leads to; a folder stays) and creates once more, exclusively again, so that nothing planted
  // in between is ever written through. Any other refusal (a full disk, no access, a path too
  // long) is the answer as the system gave it: a removal and a second try would hide it.
  if (file.Open(path, flags)) return true;
  if (LastFileFailure().kind != FailureKind::exists) return false;
  // A failed removal is no refusal yet: the second create decides, and records why.
  file.GetFileSystem().RemoveFile(path);
  return file.Open(path, flags);
}

}  // namespace platform
