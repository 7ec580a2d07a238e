/*
 * Wraps another file system so that tests can watch its use and make one operation fail. Open
 * hands out handles that report to a single counter in the file system, so operations on all its
 * open files share one numbering. Each handle calls Tick before its base handle, so an injected
 * failure leaves the underlying file untouched.
 */
#include "FaultyFileSystem.h"

#include <algorithm>
#include <utility>

namespace {

class FaultyHandle final : public platform::FileHandle {
 public:
  FaultyHandle(FaultyFileSystem& fs, std::unique_ptr<platform::FileHandle> base, std::string path)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    fs_.Tick("read", path_);
    const std::size_t n = base_->Read(buffer, count);
    fs_.bytesRead += n;
    // Tracks the size asked for, while bytesRead adds what arrived: asking for 100 with 40 left
    // records 100 and 40.
    fs_.largestRead = std::max(fs_.largestRead, count);
    return n;
  }
  void Write(const void* buffer, std::size_t count) override {
    fs_.Tick("write", path_);
    fs_.largestWrite = std::max(fs_.largestWrite, count);
    base_->Write(buffer, count);
  }
  uint64_t Seek(int64_t offset, platform::SeekFrom from) override {
    fs_.Tick("seek in", path_);
    return base_->Seek(offset, from);
  }
  uint64_t GetLength() override {
    fs_.Tick("get the length of", path_);
    return base_->GetLength();
  }
  void SetLength(uint64_t length) override {
    fs_.Tick("set the length of", path_);
    base_->SetLength(length);
  }
  void Flush() override {
    fs_.Tick("flush", path_);
    base_->Flush();
  }

 private:
  // Must outlive the handle, which counts through it.
  FaultyFileSystem& fs_;
  std::unique_ptr<platform::FileHandle> base_;
  std::string path_;
};

}  // namespace

std::unique_ptr<platform::FileHandle> FaultyFileSystem::Open(const std::string& path,
                                                             uint32_t flags) {
  if ((flags & platform::open_flags::accessMask) != platform::open_flags::modeRead &&
      readOnly.count(path) != 0) {
    return nullptr;
  }
  auto handle = base_.Open(path, flags);
  if (!handle) return nullptr;
  opened.push_back(path);
  return std::make_unique<FaultyHandle>(*this, std::move(handle), path);
}

bool FaultyFileSystem::MakeFolder(const std::string& path) {
  // Recorded before the attempt, so failed calls are listed too.
  foldersMade.push_back(path);
  return base_.MakeFolder(path);
}

bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  return !failRenames && base_.Rename(from, to);
}

void FaultyFileSystem::Tick(const char* operation, const std::string& path) {
  // Equality fails one operation only: with failAt_ 3, the third throws and the fourth goes
  // through.
  if (++operations_ == failAt_) {
    throw platform::FileError(operation, path, "No space left on device (injected)");
  }
}
