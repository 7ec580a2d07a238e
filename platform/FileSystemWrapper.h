// The base of every file system that wraps another: it passes each call of FileSystem on to the
// file system beneath, its arguments and its answer unchanged, so that a wrapper overrides only
// the calls it changes and a call it does not mention reaches the system beneath as it was made.
//
// Every virtual of FileSystem, those with a default body included, is forwarded here. A virtual
// added to FileSystem needs its forwarder here and its row in the pass-through table of
// platform/tests/FileSystemWrapperTest.cpp; without the forwarder, every wrapper would quietly
// answer with FileSystem's default instead of the system's.
//
// RenameFiles is not forwarded: FileSystem's default renames through the wrapper's own Rename,
// so that every wrapper counts, fails or records each rename of a batch.
//
// The handles of Open and the batches of StartFlushBatch are those of the file system beneath.
// A wrapper that wants FileSystem's own default of FlushFiles or StartFlushBatch, which works
// through the wrapper's Open and FlushFiles (so that it counts or fails their opens and flushes),
// says so by calling FileSystem::FlushFiles or FileSystem::StartFlushBatch in its override.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/File.h"

namespace platform {

class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& base) : base_(base) {}

  std::unique_ptr<FileHandle> Open(const std::string& path, uint32_t flags) override {
    return base_.Open(path, flags);
  }
  bool MakeFolder(const std::string& path) override { return base_.MakeFolder(path); }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  EntryKind KindAt(const std::string& path) override { return base_.KindAt(path); }
  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    return base_.IdentityOf(path);
  }
  std::optional<std::string> FullPathOf(const std::string& path) override {
    return base_.FullPathOf(path);
  }
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override {
    return base_.FreeSpaceOf(path);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return base_.Rename(from, to);
  }
  bool RemoveFile(const std::string& path) override { return base_.RemoveFile(path); }
  bool RemoveFolder(const std::string& path) override { return base_.RemoveFolder(path); }
  void SyncFolder(const std::string& path) override { base_.SyncFolder(path); }
  bool FlushFiles(const std::vector<std::string>& paths) override {
    return base_.FlushFiles(paths);
  }
  std::unique_ptr<FlushBatch> StartFlushBatch() override { return base_.StartFlushBatch(); }
  std::unique_ptr<WritableRange> MapScratch(const std::string& folder, std::size_t size) override {
    return base_.MapScratch(folder, size);
  }

 protected:
  // The file system beneath.
  FileSystem& base() const { return base_; }

 private:
  FileSystem& base_;
};

}  // namespace platform
