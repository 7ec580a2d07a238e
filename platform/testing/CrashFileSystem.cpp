#include "platform/testing/CrashFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace testing_support {

using platform::FileHandle;
using platform::SeekFrom;
using namespace platform::open_flags;

namespace {

class CrashHandle final : public FileHandle {
 public:
  CrashHandle(CrashFileSystem& fs, std::unique_ptr<FileHandle> base, std::string path, bool canRead)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)), canRead_(canRead) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    fs_.ThrowIfDead();
    if (!canRead_) throw platform::FileError("read", path_, std::generic_category().message(EBADF));
    return base_->Read(buffer, count);
  }
  void Write(const void* buffer, std::size_t count) override {
    fs_.ThrowIfDead();
    if (fs_.loss() != CrashFileSystem::Loss::none) {
      const uint64_t at = base_->Seek(0, SeekFrom::current);
      const uint64_t length = base_->GetLength();
      std::vector<uint8_t> before;
      if (at < length) {
        before.resize(static_cast<std::size_t>(std::min<uint64_t>(count, length - at)));
        base_->Read(before.data(), before.size());
        base_->Seek(static_cast<int64_t>(at), SeekFrom::begin);
      }
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      fs_.Remember(path_, {at, std::move(before), length, {bytes, bytes + count}});
    }
    base_->Write(buffer, count);
    fs_.Changed();
  }
  uint64_t Seek(int64_t offset, SeekFrom from) override {
    fs_.ThrowIfDead();
    return base_->Seek(offset, from);
  }
  uint64_t GetLength() override {
    fs_.ThrowIfDead();
    return base_->GetLength();
  }
  void SetLength(uint64_t length) override {
    fs_.ThrowIfDead();
    if (fs_.loss() != CrashFileSystem::Loss::none) {
      const uint64_t at = base_->Seek(0, SeekFrom::current);
      const uint64_t old = base_->GetLength();
      std::vector<uint8_t> tail;
      if (length < old) {
        tail.resize(static_cast<std::size_t>(old - length));
        base_->Seek(static_cast<int64_t>(length), SeekFrom::begin);
        base_->Read(tail.data(), tail.size());
        base_->Seek(static_cast<int64_t>(at), SeekFrom::begin);
      }
      fs_.Remember(path_, {std::min(length, old), std::move(tail), old, {}});
    }
    base_->SetLength(length);
    fs_.Changed();
  }
  void Flush() override {
    fs_.ThrowIfDead();
    fs_.Forget(path_);
    fs_.Changed();
  }

 private:
  CrashFileSystem& fs_;
  std::unique_ptr<FileHandle> base_;
  std::string path_;
  bool canRead_;
};

class FullDiskHandle final : public FileHandle {
 public:
  FullDiskHandle(FullDiskFileSystem& fs, std::unique_ptr<FileHandle> base, std::string path)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override { return base_->Read(buffer, count); }
  void Write(const void* buffer, std::size_t count) override {
    const uint64_t at = base_->Seek(0, SeekFrom::current);
    if (at + count > base_->GetLength() && fs_.NoSpaceFor()) NoSpace("write");
    base_->Write(buffer, count);
  }
  uint64_t Seek(int64_t offset, SeekFrom from) override { return base_->Seek(offset, from); }
  uint64_t GetLength() override { return base_->GetLength(); }
  void SetLength(uint64_t length) override {
    if (length > base_->GetLength() && fs_.NoSpaceFor()) NoSpace("set the length of");
    base_->SetLength(length);
  }
  void Flush() override { base_->Flush(); }

 private:
  [[noreturn]] void NoSpace(const char* operation) {
    throw platform::FileError(operation, path_, "No space left on device");
  }

  FullDiskFileSystem& fs_;
  std::unique_ptr<FileHandle> base_;
  std::string path_;
};

}  // namespace

std::unique_ptr<FileHandle> CrashFileSystem::Open(const std::string& path, uint32_t flags) {
  if (dead_) return nullptr;
  const bool truncates = (flags & modeCreate) && !(flags & modeNoTruncate);
  if (truncates && loss_ != Loss::none && base_.Exists(path)) {
    if (auto old = base_.Open(path, modeRead | shareDenyNone)) {
      std::vector<uint8_t> bytes(static_cast<std::size_t>(old->GetLength()));
      old->Read(bytes.data(), bytes.size());
      const uint64_t length = bytes.size();
      Remember(path, {0, std::move(bytes), length, {}});
    }
  }
  // Undoing a write needs the bytes it overwrote: a file opened for writing only is opened for
  // reading too, and its handle still refuses to read for the caller.
  const bool writeOnly = (flags & accessMask) == modeWrite;
  const uint32_t baseFlags =
      loss_ != Loss::none && writeOnly ? (flags & ~accessMask) | modeReadWrite : flags;
  auto handle = base_.Open(path, baseFlags);
  if (!handle) return nullptr;
  return std::make_unique<CrashHandle>(*this, std::move(handle), path, !writeOnly);
}

bool CrashFileSystem::Rename(const std::string& from, const std::string& to) {
  if (dead_) return false;
  const bool renamed = base_.Rename(from, to);
  if (renamed) {
    // The file's unflushed writes travel with it; the file it replaced is gone.
    unflushed_.erase(to);
    if (auto moved = unflushed_.extract(from)) {
      moved.key() = to;
      unflushed_.insert(std::move(moved));
    }
  }
  Changed();
  return renamed;
}

bool CrashFileSystem::RemoveFile(const std::string& path) {
  if (dead_) return false;
  const bool removed = base_.RemoveFile(path);
  if (removed) unflushed_.erase(path);
  Changed();
  return removed;
}

bool CrashFileSystem::RemoveFolder(const std::string& path) {
  if (dead_) return false;
  const bool removed = base_.RemoveFolder(path);
  Changed();
  return removed;
}

void CrashFileSystem::SyncFolder(const std::string& path) {
  ThrowIfDead();
  (void)path;
  Changed();
}

void CrashFileSystem::Remember(const std::string& path, Undo undo) {
  unflushed_[path].push_back(std::move(undo));
}

void CrashFileSystem::Changed() {
  if (++changes_ == killAfter_) Crash();
}

void CrashFileSystem::UndoLostWrites() {
  for (auto& [path, undos] : unflushed_) {
    auto file = base_.Open(path, modeReadWrite | shareDenyNone);
    if (!file) continue;
    for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo) {
      file->Seek(static_cast<int64_t>(undo->offset), SeekFrom::begin);
      if (!undo->bytes.empty()) file->Write(undo->bytes.data(), undo->bytes.size());
      file->SetLength(undo->lengthBefore);
    }
    const Undo& newest = undos.back();
    if (loss_ == Loss::allButTheNewest && !newest.written.empty()) {
      file->Seek(static_cast<int64_t>(newest.offset), SeekFrom::begin);
      file->Write(newest.written.data(), newest.written.size());
    }
  }
  unflushed_.clear();
}

void CrashFileSystem::Crash() {
  if (ending_ == Ending::throwKilled) {
    // The losses are played once the code under test has let go of its files (see Settle).
    dead_ = true;
    throw Killed{};
  }
  UndoLostWrites();
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  std::_Exit(137);  // where there is no SIGKILL: as abrupt, no cleanup of any kind
}

void CrashFileSystem::Settle() {
  if (dead_) UndoLostWrites();
}

RunEnd RunUntilKilled(CrashFileSystem& files, const std::function<int()>& body) {
  try {
    return {false, body()};
  } catch (const Killed&) {
    files.Settle();
    return {true, -1};
  }
}

std::unique_ptr<FileHandle> FullDiskFileSystem::Open(const std::string& path, uint32_t flags) {
  auto handle = base_.Open(path, flags);
  if (!handle) return nullptr;
  return std::make_unique<FullDiskHandle>(*this, std::move(handle), path);
}

bool FullDiskFileSystem::NoSpaceFor() {
  return ++growths_ >= fullAt_;
}

}  // namespace testing_support
