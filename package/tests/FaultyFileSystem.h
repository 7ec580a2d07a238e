// A file system for tests: the system's own, with every file operation counted and recorded, and
// the Nth one made to fail with a FileError, as a full disk or a vanished medium would.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"

class FaultyFileSystem final : public platform::FileSystem {
 public:
  explicit FaultyFileSystem(platform::FileSystem& base = platform::SystemFileSystem())
      : base_(base) {}

  // From now on, the `n`th operation on an open file (read, write, seek, length, flush; counted
  // from 1) throws FileError. 0: none fails.
  void FailOperationNumber(int n) {
    failAt_ = n;
    operations_ = 0;
  }
  // Whether the chosen operation has been reached (and thrown).
  bool Failed() const { return failAt_ != 0 && operations_ >= failAt_; }

  bool failRenames = false;
  // Files that refuse every open for writing, as read-only or locked files do. Renames over them
  // still succeed, as on POSIX.
  std::set<std::string> readOnly;
  // Every MakeFolder call, in order.
  std::vector<std::string> foldersMade;
  // Every path opened successfully, in order.
  std::vector<std::string> opened;
  uint64_t bytesRead = 0;
  std::size_t largestRead = 0;
  std::size_t largestWrite = 0;

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  bool MakeFolder(const std::string& path) override;
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override { return base_.RemoveFile(path); }

  // Counts one operation on `path`; throws when it is the one chosen to fail.
  void Tick(const char* operation, const std::string& path);

 private:
  platform::FileSystem& base_;
  int failAt_ = 0;
  int operations_ = 0;
};
