/*
 * Puts one mutex around calls to the file system beneath and to the files opened through it. Each
 * method takes the lock, makes the same call on the base and hands the result back; Open also
 * wraps the handle it gets in a Handle that shares the mutex. The mutex is not recursive, so a
 * method that holds it must go to base() and not to another locking method of this class.
 */
#include "platform/testing/SerializedFileSystem.h"

namespace testing_support {

// A method added here must take the lock before it touches base_, since calls on different handles
// may reach the same state in the file system beneath.
class SerializedFileSystem::Handle final : public platform::FileHandle {
 public:
  // Shares ownership of the mutex, which so lasts until the last handle is gone, even if the
  // SerializedFileSystem goes first.
  Handle(std::shared_ptr<std::mutex> lock, std::unique_ptr<platform::FileHandle> base)
      : lock_(std::move(lock)), base_(std::move(base)) {}
  ~Handle() override {
    std::lock_guard<std::mutex> held(*lock_);
    // Closes the file while the lock is held. Left to the member's own destructor, the close would
    // come after this body has ended and `held` has let go.
    base_.reset();
  }

  // The lock spans a single call: between a Seek and the Read after it, another thread may move
  // the position of a shared handle. ReadAt brings its offset along and leaves no such gap.
  std::size_t Read(void* buffer, std::size_t count) override {
    std::lock_guard<std::mutex> held(*lock_);
    return base_->Read(buffer, count);
  }
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count) override {
    std::lock_guard<std::mutex> held(*lock_);
    return base_->ReadAt(offset, buffer, count);
  }
  void Write(const void* buffer, std::size_t count) override {
    std::lock_guard<std::mutex> held(*lock_);
    base_->Write(buffer, count);
  }
  uint64_t Seek(int64_t offset, platform::SeekFrom from) override {
    std::lock_guard<std::mutex> held(*lock_);
    return base_->Seek(offset, from);
  }
  uint64_t GetLength() override {
    std::lock_guard<std::mutex> held(*lock_);
    return base_->GetLength();
  }
  void SetLength(uint64_t length) override {
    std::lock_guard<std::mutex> held(*lock_);
    base_->SetLength(length);
  }
  void Flush() override {
    std::lock_guard<std::mutex> held(*lock_);
    base_->Flush();
  }
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    std::lock_guard<std::mutex> held(*lock_);
    base_->StartWriteBack(offset, length);
  }
  std::unique_ptr<platform::MappedRange> MapForReading(uint64_t offset, std::size_t size) override {
    std::lock_guard<std::mutex> held(*lock_);
    return base_->MapForReading(offset, size);
  }
  std::optional<bool> RenameWhileOpen(const std::string& to) override {
    std::lock_guard<std::mutex> held(*lock_);
    return base_->RenameWhileOpen(to);
  }

 private:
  std::shared_ptr<std::mutex> lock_;
  std::unique_ptr<platform::FileHandle> base_;
};

std::unique_ptr<platform::FileHandle> SerializedFileSystem::Open(const std::string& path,
                                                                 uint32_t flags) {
  std::lock_guard<std::mutex> held(*lock_);
  // Declared after `held`, so if making the wrapper throws, the file is closed before the lock is
  // released.
  std::unique_ptr<platform::FileHandle> handle = base().Open(path, flags);
  if (!handle) return nullptr;
  return std::make_unique<Handle>(lock_, std::move(handle));
}

bool SerializedFileSystem::MakeFolder(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().MakeFolder(path);
}

bool SerializedFileSystem::Exists(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().Exists(path);
}

platform::EntryKind SerializedFileSystem::KindAt(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().KindAt(path);
}

std::optional<platform::FileIdentity> SerializedFileSystem::IdentityOf(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().IdentityOf(path);
}

std::optional<std::string> SerializedFileSystem::FullPathOf(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().FullPathOf(path);
}

std::optional<uint64_t> SerializedFileSystem::FreeSpaceOf(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().FreeSpaceOf(path);
}

bool SerializedFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().Rename(from, to);
}

bool SerializedFileSystem::RemoveFolder(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().RemoveFolder(path);
}

bool SerializedFileSystem::RemoveFile(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().RemoveFile(path);
}

void SerializedFileSystem::SyncFolder(const std::string& path) {
  std::lock_guard<std::mutex> held(*lock_);
  base().SyncFolder(path);
}

bool SerializedFileSystem::FlushFiles(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> held(*lock_);
  // The lock is held for the whole list, so no other call made through this object falls between
  // two of its flushes.
  return base().FlushFiles(paths);
}

std::unique_ptr<platform::WritableRange> SerializedFileSystem::MapScratch(const std::string& folder,
                                                                          std::size_t size) {
  std::lock_guard<std::mutex> held(*lock_);
  return base().MapScratch(folder, size);
}

}  // namespace testing_support
