// A file system held in memory, for tests that need files but no disk: a map of paths to folders,
// regular files and "other" nodes (what a pipe or a device is to the program: a name that exists
// but never opens). It keeps the same contract as the system's file systems (the file contract
// suite runs against it): '\' and '/' both separate, paths of kMaxPathChars or more never open, a
// file or folder is made only inside an existing folder, relative paths start in a working folder
// of the file system's own, the share modes lock as on POSIX (every
// share mode but deny-none takes the one exclusive lock of the file, and a refused open changes
// nothing), an open file outlives its name (a rename or removal leaves the handle working), and
// renames replace a file in one step.
//
// Nothing is ever durable or lost: flushes and folder syncs do nothing. A test that needs a power
// loss wraps it in a CrashFileSystem.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/File.h"

namespace testing_support {

class MemoryFileSystem final : public platform::FileSystem {
 public:
  // An empty file system: only the root "/" exists, and it is the working folder.
  MemoryFileSystem();
  ~MemoryFileSystem() override;

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  bool MakeFolder(const std::string& path) override;
  bool Exists(const std::string& path) override;
  // Never EntryKind::link: there are no links here.
  platform::EntryKind KindAt(const std::string& path) override;
  std::optional<platform::FileIdentity> IdentityOf(const std::string& path) override;
  std::optional<std::string> FullPathOf(const std::string& path) override;
  // The figure a test chose (SetFreeSpace) for every file or folder that exists, whatever is
  // written; nothing until one is chosen.
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;
  bool RemoveFolder(const std::string& path) override;
  // Throws FileError when there is no folder at `path`, as the system's does.
  void SyncFolder(const std::string& path) override;

  // Straight access for tests, past share locks. WriteWholeFile makes the folders above the file
  // and replaces what is there (but never a folder); ReadWholeFile throws std::runtime_error when
  // there is no file at `path`.
  void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
  void WriteWholeFile(const std::string& path, const std::string& text);
  std::vector<uint8_t> ReadWholeFile(const std::string& path) const;
  // Where relative paths start, as the process's working folder is for the system's file system.
  // Set by tests of code that works on "./" and "../", so that the process's own stays put.
  void SetWorkingFolder(const std::string& path);
  // Removes whatever is at `path`, with everything below it; nothing when nothing is there.
  void RemoveTree(const std::string& path);
  // Makes every folder of `path` that is missing; false when a file is in the way.
  bool MakeFolders(const std::string& path);
  // Puts a node at `path` that exists but is no regular file, as a pipe or a device is.
  void MakeOther(const std::string& path);
  // The figure FreeSpaceOf tells from now on; std::nullopt: none, as at the start.
  void SetFreeSpace(std::optional<uint64_t> bytes);
  // Every regular file below `root` with its bytes, by its path relative to `root` ('/' between
  // folders), as testing_support::FilesBelow gives them for a folder on disk.
  std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& root) const;
  // Every file and folder below `root`, relative to it and sorted; folders end in '/'.
  std::vector<std::string> Tree(const std::string& root) const;

  struct Node;
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testing_support
