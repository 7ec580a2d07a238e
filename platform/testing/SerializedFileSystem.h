// A file system for tests that passes every call on to another one, its handles' calls included,
// one call at a time under one lock, and so may be used from several threads at once. It lets code
// that runs work on several threads run that way over the file systems for tests (the crash and
// fault-injecting ones keep their state unguarded). Otherwise it is the file system beneath, and
// as such it runs the file contract suite.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystemWrapper.h"

namespace testing_support {

class SerializedFileSystem : public platform::FileSystemWrapper {
 public:
  explicit SerializedFileSystem(platform::FileSystem& base) : FileSystemWrapper(base) {}

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  bool MakeFolder(const std::string& path) override;
  bool Exists(const std::string& path) override;
  platform::EntryKind KindAt(const std::string& path) override;
  std::optional<platform::FileIdentity> IdentityOf(const std::string& path) override;
  std::optional<std::string> FullPathOf(const std::string& path) override;
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;
  bool RemoveFolder(const std::string& path) override;
  void SyncFolder(const std::string& path) override;
  bool FlushFiles(const std::vector<std::string>& paths) override;
  // The batch that collects the paths and hands them to FlushFiles above at Finish: the batch of
  // the file system beneath would take calls on a thread of its own, outside the lock.
  std::unique_ptr<platform::FlushBatch> StartFlushBatch() override {
    return FileSystem::StartFlushBatch();
  }
  std::unique_ptr<platform::WritableRange> MapScratch(const std::string& folder,
                                                      std::size_t size) override;

 private:
  class Handle;

  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();  // shared with the handles
};

}  // namespace testing_support
