// A file system for tests that passes every call on to another one (the system's own unless told
// otherwise) and records what the code under test asked of it: the flags of every open, and, in
// order, the calls that make data durable or put it in place ("create PATH", "flush PATH",
// "rename TO", "sync FOLDER", "write-back PATH OFFSET LENGTH"). A folder sync of `failSyncOf` and
// a flush of the first file whose path starts with `failFlushOf` (a staged file's name carries a
// tag of its update) throw, once, the file error a failing disk gives. Otherwise it is the
// file system beneath, and as such it runs the file contract suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystemWrapper.h"

namespace testing_support {

class RecordingFileSystem final : public platform::FileSystemWrapper {
 public:
  explicit RecordingFileSystem(platform::FileSystem& base = platform::SystemFileSystem())
      : FileSystemWrapper(base) {}

  std::vector<std::string> calls;
  std::string failSyncOf;
  std::string failFlushOf;

  // The flags of the opens since the last call, in order.
  std::vector<uint32_t> TakeFlags();

  // Position of the first call equal to `call`; calls.size() when there is none.
  std::size_t Find(const std::string& call) const;
  // Position of the last call equal to `call`; calls.size() when there is none.
  std::size_t FindLastExactly(const std::string& call) const;
  // Position of the last call starting with `prefix`; calls.size() when there is none.
  std::size_t FindLast(const std::string& prefix) const;
  // The calls starting with `prefix`, in order.
  std::vector<std::string> Starting(const std::string& prefix) const;

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  bool Rename(const std::string& from, const std::string& to) override;
  void SyncFolder(const std::string& path) override;
  // A flush of many files is one flush per file through this file system, so that each is
  // recorded ("flush PATH") in the order it was made durable, and `failFlushOf` can strike it.
  bool FlushFiles(const std::vector<std::string>& paths) override {
    return FileSystem::FlushFiles(paths);
  }
  std::unique_ptr<platform::FlushBatch> StartFlushBatch() override {
    return FileSystem::StartFlushBatch();
  }

 private:
  std::vector<uint32_t> openFlags_;
};

}  // namespace testing_support
