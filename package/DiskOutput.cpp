#include "package/DiskOutput.h"

#include <utility>

using namespace platform::open_flags;

namespace {

// Created if missing, emptied if present; others may read and write meanwhile.
constexpr uint32_t kCreateForWriting = modeCreate | modeWrite | shareDenyNone;
constexpr uint32_t kWriteExisting = modeWrite | shareDenyNone;

}  // namespace

DiskOutput::DiskOutput(platform::FileSystem& fileSystem, std::string path)
    : fileSystem_(fileSystem),
      path_(std::move(path)),
      temporaryPath_(path_ + kTemporarySuffix),
      file_(fileSystem) {}

std::unique_ptr<DiskOutput> DiskOutput::Open(platform::FileSystem& fileSystem, std::string path) {
  // A rename would replace a file that an open for writing refuses (read-only, in use), so an
  // existing target must first prove writable. This open neither creates nor empties it.
  if (fileSystem.Exists(path)) {
    platform::File existing(fileSystem);
    if (!existing.Open(path, kWriteExisting)) return nullptr;
  }
  std::unique_ptr<DiskOutput> output(new DiskOutput(fileSystem, std::move(path)));
  if (!output->file_.Open(output->temporaryPath_, kCreateForWriting)) {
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
}

bool DiskOutput::Commit() {
  // The bytes are made durable before the rename, and the rename before the entry counts as
  // applied, so after a power loss the target holds the old file or the whole new one.
  file_.Flush();
  file_.Close();
  if (!fileSystem_.Rename(temporaryPath_, path_)) {
    Discard();
    return false;
  }
  temporaryPath_.clear();
  const std::size_t slash = path_.find_last_of("/\\");
  fileSystem_.SyncFolder(slash == std::string::npos ? std::string(".")
                                                    : path_.substr(0, slash + 1));
  return true;
}
