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

namespace testing_support {

class RecordingFileSystem final : public platform::FileSystem {
 public:
  explicit RecordingFileSystem(platform::FileSystem& base = platform::SystemFileSystem())
      : base_(base) {}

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
  bool MakeFolder(const std::string& path) override { return base_.MakeFolder(path); }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  platform::EntryKind KindAt(const std::string& path) override { return base_.KindAt(path); }
  std::optional<platform::FileIdentity> IdentityOf(const std::string& path) override {
    return base_.IdentityOf(path);
  }
  std::optional<std::string> FullPathOf(const std::string& path) override {
    return base_.FullPathOf(path);
  }
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override {
    return base_.FreeSpaceOf(path);
  }
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override { return base_.RemoveFile(path); }
  bool RemoveFolder(const std::string& path) override { return base_.RemoveFolder(path); }
  void SyncFolder(const std::string& path) override;

 private:
  platform::FileSystem& base_;
  std::vector<uint32_t> openFlags_;
};

}  // namespace testing_support
