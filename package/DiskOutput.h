// An entry written as a plain file: inflated into a temporary file beside the target, which
// replaces the target only once the entry is complete, either at once (an unpack) or when the
// whole update commits (a staged file: the update's journal renames it, or removes it when the
// update does not commit).
//
// Durability is the caller's, and is done for a whole batch of outputs: waiting for the disk
// after each file would cost a journal commit per file, which for small files is most of the
// time. An update hands each staged file to one platform::FlushBatch as it is complete, finishes
// the batch and then syncs their folders once each, before its commit point, so a power loss at any
// instant leaves every target old or whole and new. An unpack promises no durability beyond what
// the system gives on its own; its temporary file still means that an unpack that fails or is
// killed never leaves a partial file under a target's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/journal/JournalFormat.h"
#include "package/EntryOutput.h"
#include "platform/File.h"

namespace package {

// The temporary file of "Data/a.dat" is "Data/a.dat.updating" in an unpack; an update stages it
// under a name of its journal's ("Data/a.dat.1f2e3d4c.updating"). Whatever is found under that
// name (left by a crash, or planted) is removed, never followed, and the file is created anew.
inline constexpr const auto& kTemporarySuffix = journal_format::kStagingSuffix;

class DiskOutput final : public EntryOutput {
 public:
  enum class Mode {
    replaceAtCommit,  // Commit renames the temporary file over the target
    stage,            // Commit leaves the finished temporary file for the update's commit
  };

  // Null when `path` cannot be written: an existing file there cannot be opened for writing, a
  // folder is in the way, or the temporary file cannot be created. Nothing is changed then.
  // `temporaryPath` is where the bytes go until the file takes its place: `path` and
  // kTemporarySuffix when empty. A staged file given `flushes` is handed to that batch by Commit,
  // open, so that the batch flushes it through the handle that wrote it; the batch must outlive
  // the output.
  static std::unique_ptr<DiskOutput> Open(platform::FileSystem& fileSystem, std::string path,
                                          Mode mode = Mode::replaceAtCommit,
                                          std::string temporaryPath = {},
                                          platform::FlushBatch* flushes = nullptr);
  // Without a commit, removes the temporary file.
  ~DiskOutput() override;

  // Writes through to the temporary file and, every kWriteBackBytes, asks the system to start
  // writing what came since the last request, so that a later flush finds little left.
  void Write(const void* data, std::size_t size) override;
  // Closes the temporary file without waiting for the disk (see above). replaceAtCommit renames
  // it over the target as it closes (platform::File::CloseRenamingTo): false, with the temporary
  // file removed and the target as it was, when the rename fails. stage leaves the file for the
  // update's commit, handed to the flush batch given to Open, if any, still open.
  bool Commit() override;

  // How much is written between two requests to start write-back.
  static constexpr uint64_t kWriteBackBytes = 4u << 20;

 private:
  DiskOutput(platform::FileSystem& fileSystem, std::string path, Mode mode,
             std::string temporaryPath, platform::FlushBatch* flushes);
  void Discard();

  platform::FileSystem& fileSystem_;
  std::string path_;
  std::string temporaryPath_;
  Mode mode_;
  platform::FlushBatch* flushes_;  // where a staged file goes once whole; null: closed
  platform::File file_;
  uint64_t written_ = 0;
  uint64_t writeBackFrom_ = 0;  // where the range not yet handed to write-back begins
};

}  // namespace package
