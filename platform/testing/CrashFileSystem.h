// File systems for tests of what an interrupted update leaves behind: one that kills its own
// process right after a chosen change (optionally losing, as a power loss does, every write that
// no flush made durable and every name that no folder sync did), and one whose disk fills up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystemWrapper.h"

namespace testing_support {

// What a CrashFileSystem that ends by throwing throws: the process's death. No std::exception, so
// that no handler of the code under test takes it for an error it could handle.
struct Killed {};

// Passes every call to the system's file system and counts the calls that change files: writes,
// flushes, length changes, folders made, renames, removals and folder syncs. Right after the
// `killAfter`th (counted from 1; 0 never) the process "dies": either it ends with SIGKILL (meant
// for a forked child), or (Ending::throwKilled, which needs no fork and runs on every system) the
// file system dies instead: it throws Killed, and from then on changes nothing at all (opens
// fail, renames and removals return false, every handle call throws Killed), so that whatever the
// code under test does on its way out leaves the files as the death found them. Flushes and
// folder syncs are counted but not passed on: the losses of a power loss are played here, so the
// disk's own durability only costs time.
//
// A power loss (every Loss but none) loses what POSIX lets it lose. First the data: each file's
// writes and length changes since its last flush. Then the names: every change to a folder's
// entries since that folder's last SyncFolder is undone, newest first. A file or folder made there
// vanishes (a folder with everything below it), a removed file or folder comes back (the file
// with the bytes its flushes had made durable), and a rename is undone unless both its folders
// were synced since (the source gets its name back, the target its old file, if it had one). A
// file's flush makes its bytes durable, never its name.
class CrashFileSystem final : public platform::FileSystemWrapper {
 public:
  enum class Ending {
    killProcess,
    throwKilled,
  };
  enum class Loss {
    none,             // what was written and named stays (a killed process)
    unflushedWrites,  // a power loss: writes and length changes since a file's last flush are
                      // undone, newest first, then the names changed since their folder's last
                      // sync (see above)
    allButTheNewest,  // as unflushedWrites, except that the newest write of each file lands
                      // (a disk that wrote out of order): shows a missing flush between writes
  };

  CrashFileSystem(int killAfter, Loss loss, Ending ending = Ending::killProcess,
                  platform::FileSystem& base = platform::SystemFileSystem())
      : FileSystemWrapper(base), killAfter_(killAfter), loss_(loss), ending_(ending) {}

  // Changes counted so far.
  int Changes() const { return changes_; }

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  bool MakeFolder(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;
  bool RemoveFolder(const std::string& path) override;
  void SyncFolder(const std::string& path) override;
  // A flush of many files is one flush per file through this file system, each counted as a
  // change and making that file's writes survive the power loss.
  bool FlushFiles(const std::vector<std::string>& paths) override {
    return FileSystem::FlushFiles(paths);
  }
  std::unique_ptr<platform::FlushBatch> StartFlushBatch() override {
    return FileSystem::StartFlushBatch();
  }
  // Not counted: scratch space changes no file that outlives the process. Refused once dead.
  std::unique_ptr<platform::WritableRange> MapScratch(const std::string& folder,
                                                      std::size_t size) override;

  // Whether the file system died (Ending::throwKilled).
  bool Dead() const { return dead_; }
  // After a death by Killed, once the code under test has closed its files (some systems refuse
  // to open a file that another handle holds): plays the power loss's losses, so the files are
  // as the power loss left them.
  void Settle();
  // Throws Killed once the file system died.
  void ThrowIfDead() const {
    if (dead_) throw Killed{};
  }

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
  // A change to the entries of one or two folders that no sync of them has made durable yet.
  struct NameChange {
    enum class Kind { madeFile, madeFolder, renamed, removedFile, removedFolder };
    Kind kind;
    std::string path;  // the name made or removed, or the one renamed to
    std::string from;  // renamed: the name it had
    // removedFile, renamed: the durable bytes of the file that was at `path`, when there was one.
    std::optional<std::vector<uint8_t>> replaced;
    std::set<std::string> unsynced;  // the folders (as NameKey gives them) still to be synced
  };

  [[noreturn]] void Crash();
  void PlayLosses();
  void UndoLostWrites();
  void UndoLostNames();
  // `bytes` with the writes in `undos` lost as the loss mode says.
  void LoseWrites(std::vector<uint8_t>& bytes, const std::vector<Undo>& undos) const;
  // What a power loss would leave of the file at `path`; nothing when no file opens there.
  std::optional<std::vector<uint8_t>> DurableBytes(const std::string& path);
  void Unsynced(NameChange change);
  // Remembers that `path` was made here, or forgets it (names_).
  void Named(const std::string& path);
  void Unnamed(const std::string& path);

  int killAfter_;
  Loss loss_;
  Ending ending_;
  bool dead_ = false;
  int changes_ = 0;
  std::map<std::string, std::vector<Undo>> unflushed_;
  std::vector<NameChange> unsyncedNames_;  // oldest first
  // The names made through this file system that are still there, by NameKey: what is below a
  // folder it made, which a power loss takes away with the folder.
  std::map<std::string, std::string> names_;
};

// How a run under a CrashFileSystem that ends by throwing Killed ended: killed, or returned its
// code.
struct RunEnd {
  bool killed = false;
  int exitCode = -1;
};

// Runs `body`, which works through `files`. A death of `files` unwinds the body (whose cleanup
// can change nothing any more), then the power loss's losses are played. Needs no fork, so it
// runs on every system.
RunEnd RunUntilKilled(CrashFileSystem& files, const std::function<int()>& body);

// Passes every call to the system's file system, except that from the `fullAt`th call that would
// make a file longer (counted from 1) on, every such call fails with "No space left on device"
// (kind noSpace) and writes nothing. Overwriting bytes inside a file still works, as on a real full
// disk.
class FullDiskFileSystem final : public platform::FileSystemWrapper {
 public:
  explicit FullDiskFileSystem(int fullAt, platform::FileSystem& base = platform::SystemFileSystem())
      : FileSystemWrapper(base), fullAt_(fullAt) {}

  bool Full() const { return growths_ >= fullAt_; }

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  // Nothing left once the next call that would make a file longer is to fail; until then what the
  // file system beneath tells.
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override;
  // Scratch space takes the disk's room as a file does: it counts as a call that makes a file
  // longer, and once the disk is full it is refused with noSpace.
  std::unique_ptr<platform::WritableRange> MapScratch(const std::string& folder,
                                                      std::size_t size) override;

  // Counts one growing call; true when it must fail.
  bool NoSpaceFor();

 private:
  int fullAt_;
  int growths_ = 0;
};

}  // namespace testing_support
