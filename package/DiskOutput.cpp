#include "package/DiskOutput.h"

#include <utility>

namespace package {

using namespace platform::open_flags;

namespace {

// Made new, never through a link; others may read and write meanwhile.
constexpr uint32_t kCreateForWriting = modeCreate | modeCreateNew | modeWrite | shareDenyNone;
constexpr uint32_t kWriteExisting = modeWrite | modeReplace | shareDenyNone;

}  // namespace

DiskOutput::DiskOutput(platform::FileSystem& fileSystem, std::string path, Mode mode,
                       std::string temporaryPath, platform::FlushBatch* flushes)
    : fileSystem_(fileSystem),
      path_(std::move(path)),
      temporaryPath_(temporaryPath.empty() ? path_ + kTemporarySuffix : std::move(temporaryPath)),
      mode_(mode),
      flushes_(mode == Mode::stage ? flushes : nullptr),
      file_(fileSystem) {}

std::unique_ptr<DiskOutput> DiskOutput::Open(platform::FileSystem& fileSystem, std::string path,
                                             Mode mode, std::string temporaryPath,
                                             platform::FlushBatch* flushes) {
  // A rename would replace a file that an open for writing refuses (read-only, in use), so an
  // existing target must first prove writable, and replaceable: a program holding it open without
  // sharing deletion makes the rename fail on Windows. This open neither creates nor empties it.
  if (fileSystem.Exists(path)) {
    platform::File existing(fileSystem);
    if (!existing.Open(path, kWriteExisting)) return nullptr;
  }
  std::unique_ptr<DiskOutput> output(
      new DiskOutput(fileSystem, std::move(path), mode, std::move(temporaryPath), flushes));
  // A leftover at the temporary name (a crashed run's file, a planted link) is removed, not
  // written through. A file that Commit renames over its target is opened with what a rename
  // through its handle needs (DELETE access on Windows), so that the rename is one call.
  const uint32_t flags =
      mode == Mode::replaceAtCommit ? kCreateForWriting | modeReplace : kCreateForWriting;
  if (!platform::CreateFresh(output->file_, output->temporaryPath_, flags)) {
    output->temporaryPath_.clear();  // not ours to remove
    return nullptr;
  }
  return output;
}

DiskOutput::~DiskOutput() {
  Discard();
}

void DiskOutput::Discard() {
  if (temporaryPath_.empty()) return;
  file_.Close();
  fileSystem_.RemoveFile(temporaryPath_);
  temporaryPath_.clear();
}

void DiskOutput::Write(const void* data, std::size_t size) {
  file_.Write(data, size);
  written_ += size;
  // The disk writes faster than the inflater produces, so write-back started here keeps pace and
  // a later flush only waits for the last few MiB.
  if (written_ - writeBackFrom_ >= kWriteBackBytes) {
    file_.StartWriteBack(writeBackFrom_, written_ - writeBackFrom_);
    writeBackFrom_ = written_;
  }
}

bool DiskOutput::Commit() {
  if (mode_ == Mode::stage) {
    // The rest of the file's write-back is left to the update's flush batch, which starts it on a
    // thread of its own where it can, through this file's own handle where it takes one.
    if (flushes_) {
      flushes_->AddOpen(file_.TakeHandle(), temporaryPath_);
    } else {
      file_.Close();
    }
    temporaryPath_.clear();  // the update's journal owns it from here on
    return true;
  }
  // Renamed through the handle before it closes where the system can, else by name after.
  if (!file_.CloseRenamingTo(path_)) {
    Discard();
    return false;
  }
  temporaryPath_.clear();
  return true;
}

}  // namespace package
