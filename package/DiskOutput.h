// An entry written as a plain file: inflated into a temporary file beside the target, which
// replaces the target only once the entry is complete, either at once (an unpack) or when the
// whole update commits (a staged file: the update's journal renames it, or removes it when the
// update does not commit).
//
// Durability is split between the output and its caller. Commit makes the new bytes durable
// before any rename, so a power loss at any instant leaves the target's old bytes or the whole
// new file. Names become durable with a sync of the folder, which the caller does once per folder
// for a whole batch of outputs (a sync costs a journal commit; one per file would double the cost
// of small files), and before anything relies on the new files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "package/EntryOutput.h"
#include "platform/File.h"

// The temporary file of "Data/a.dat" is "Data/a.dat.updating". Whatever is found under that name
// (left by a crash, or planted) is removed, never followed, and the file is created anew.
inline constexpr char kTemporarySuffix[] = ".updating";

class DiskOutput final : public EntryOutput {
 public:
  enum class Mode {
    replaceAtCommit,  // Commit renames the temporary file over the target
    stage,            // Commit leaves the finished temporary file for the update's commit
  };

  // Null when `path` cannot be written: an existing file there cannot be opened for writing, a
  // folder is in the way, or the temporary file cannot be created. Nothing is changed then.
  static std::unique_ptr<DiskOutput> Open(platform::FileSystem& fileSystem, std::string path,
                                          Mode mode = Mode::replaceAtCommit);
  // Without a commit, removes the temporary file.
  ~DiskOutput() override;

  // Writes through to the temporary file and, every kWriteBackBytes, asks the system to start
  // writing what came since the last request, so that the flush in Commit finds little left.
  void Write(const void* data, std::size_t size) override;
  // Flushes and closes the temporary file, then (replaceAtCommit) renames it over the target.
  // False, with the temporary file removed and the target as it was, when the rename fails. The
  // folder is not synced (see above).
  bool Commit() override;

  // How much is written between two requests to start write-back.
  static constexpr uint64_t kWriteBackBytes = 4u << 20;

 private:
  DiskOutput(platform::FileSystem& fileSystem, std::string path, Mode mode);
  void Discard();

  platform::FileSystem& fileSystem_;
  std::string path_;
  std::string temporaryPath_;
  Mode mode_;
  platform::File file_;
  uint64_t written_ = 0;
  uint64_t writeBackFrom_ = 0;  // where the range not yet handed to write-back begins
};
