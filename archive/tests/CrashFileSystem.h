// File systems for tests of what an interrupted update leaves behind: one that kills its own
// process right after a chosen change (optionally losing, as a power loss does, every write that
// no flush made durable), and one whose disk fills up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"

namespace journal_testing {

// Passes every call to the system's file system and counts the calls that change files: writes,
// flushes, length changes, renames, removals and folder syncs. Right after the `killAfter`th
// (counted from 1; 0 never) it ends the process with SIGKILL. Meant for a forked child.
class CrashFileSystem final : public platform::FileSystem {
 public:
  enum class Loss {
    none,             // what was written stays (a killed process)
    unflushedWrites,  // writes and length changes since a file's last flush are undone first,
                      // newest first (a power loss); renames, removals and new files stay
    allButTheNewest,  // as unflushedWrites, except that the newest write of each file lands
                      // (a disk that wrote out of order): shows a missing flush between writes
  };

  CrashFileSystem(int killAfter, Loss loss,
                  platform::FileSystem& base = platform::SystemFileSystem())
      : base_(base), killAfter_(killAfter), loss_(loss) {}

  // Changes counted so far.
  int Changes() const { return changes_; }

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  bool MakeFolder(const std::string& path) override { return base_.MakeFolder(path); }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;
  void SyncFolder(const std::string& path) override;

  // Used by the handles this file system hands out.
  struct Undo {
    uint64_t offset;
    std::vector<uint8_t> bytes;  // what was there before
    uint64_t lengthBefore;
    std::vector<uint8_t> written;  // what a write put there (empty for a length change)
  };
  void Remember(const std::string& path, Undo undo);
  void Forget(const std::string& path) { unflushed_.erase(path); }
  void Changed();
  Loss loss() const { return loss_; }

 private:
  [[noreturn]] void Crash();

  platform::FileSystem& base_;
  int killAfter_;
  Loss loss_;
  int changes_ = 0;
  std::map<std::string, std::vector<Undo>> unflushed_;
};

// Passes every call to the system's file system, except that from the `fullAt`th call that would
// make a file longer (counted from 1) on, every such call fails with "No space left on device"
// and writes nothing. Overwriting bytes inside a file still works, as on a real full disk.
class FullDiskFileSystem final : public platform::FileSystem {
 public:
  explicit FullDiskFileSystem(int fullAt, platform::FileSystem& base = platform::SystemFileSystem())
      : base_(base), fullAt_(fullAt) {}

  bool Full() const { return growths_ >= fullAt_; }

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  bool MakeFolder(const std::string& path) override { return base_.MakeFolder(path); }
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return base_.Rename(from, to);
  }
  bool RemoveFile(const std::string& path) override { return base_.RemoveFile(path); }
  void SyncFolder(const std::string& path) override { base_.SyncFolder(path); }

  // Counts one growing call; true when it must fail.
  bool NoSpaceFor();

 private:
  platform::FileSystem& base_;
  int fullAt_;
  int growths_ = 0;
};

}  // namespace journal_testing
