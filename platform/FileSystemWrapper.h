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
// The handles of Open and the batches of StartFlushBatch are those of the file system beneath. A
// wrapper that hands out handles of its own wraps the handles beneath; FileHandleWrapper below
// does for each call of FileHandle what FileSystemWrapper does for FileSystem's.
// A wrapper that wants FileSystem's own default of FlushFiles or StartFlushBatch, which works
// through the wrapper's Open and FlushFiles (so that it counts or fails their opens and flushes),
// says so by calling FileSystem::FlushFiles or FileSystem::StartFlushBatch in its override.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
  bool CallsAreRoundTrips() override { return base_.CallsAreRoundTrips(); }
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

// The base of every handle that wraps another: each call of FileHandle goes on to the handle
// beneath, its arguments and its answer unchanged (a thrown error too), so that a wrapping handle
// overrides only what it changes. Every virtual of FileHandle is forwarded here, those with a
// default body included, and has its row in the handle table of
// platform/tests/FileSystemWrapperTest.cpp.
class FileHandleWrapper : public FileHandle {
 public:
  explicit FileHandleWrapper(std::unique_ptr<FileHandle> base) : base_(std::move(base)) {}

  std::size_t Read(void* buffer, std::size_t count) override { return base_->Read(buffer, count); }
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count) override {
    return base_->ReadAt(offset, buffer, count);
  }
  void Write(const void* buffer, std::size_t count) override { base_->Write(buffer, count); }
  uint64_t Seek(int64_t offset, SeekFrom from) override { return base_->Seek(offset, from); }
  uint64_t GetLength() override { return base_->GetLength(); }
  void SetLength(uint64_t length) override { base_->SetLength(length); }
  void Flush() override { base_->Flush(); }
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    base_->StartWriteBack(offset, length);
  }
  std::unique_ptr<MappedRange> MapForReading(uint64_t offset, std::size_t size) override {
    return base_->MapForReading(offset, size);
  }
  std::optional<bool> RenameWhileOpen(const std::string& to) override {
    return base_->RenameWhileOpen(to);
  }

 protected:
  // The handle beneath.
  FileHandle& base() const { return *base_; }

 private:
  std::unique_ptr<FileHandle> base_;
};

}  // namespace platform
