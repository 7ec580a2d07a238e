/*
 * Notes what the code under test asks for before passing it to the file system beneath, so a call
 * that then fails is still on record. Open wraps the handle it gets in a RecordingHandle, whose
 * flushes and write-backs join the creates, renames and folder syncs in the one list `calls`. The
 * searches give positions in that list, so two results can be compared for order. A failure
 * setting clears itself as it throws, so the next try goes through.
 */
#include "platform/testing/RecordingFileSystem.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace testing_support {

namespace {

class RecordingHandle final : public platform::FileHandleWrapper {
 public:
  // Holds a reference to the file system, which must therefore outlive the handle's flushes and
  // write-backs.
  RecordingHandle(RecordingFileSystem& log, std::unique_ptr<platform::FileHandle> base,
                  std::string path)
      : FileHandleWrapper(std::move(base)), log_(log), path_(std::move(path)) {}
  void Flush() override {
    log_.calls.push_back("flush " + path_);
    // Without the test for empty, an unset failFlushOf would match whatever path is flushed, since
    // any string starts with an empty one.
    if (!log_.failFlushOf.empty() && path_.starts_with(log_.failFlushOf)) {
      log_.failFlushOf.clear();
      throw platform::FileError("flush", path_, "I/O error");
    }
    base().Flush();
  }
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    log_.calls.push_back("write-back " + path_ + " " + std::to_string(offset) + " " +
                         std::to_string(length));
    base().StartWriteBack(offset, length);
  }
  // Always by name, so that the file system records the rename as it records every other.
  std::optional<bool> RenameWhileOpen(const std::string&) override { return std::nullopt; }

 private:
  RecordingFileSystem& log_;
  std::string path_;
};

}  // namespace

std::vector<uint32_t> RecordingFileSystem::TakeFlags() {
  return std::exchange(openFlags_, {});
}

std::size_t RecordingFileSystem::Find(const std::string& call) const {
  return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

std::size_t RecordingFileSystem::FindLastExactly(const std::string& call) const {
  // i is tested and then lowered: with three calls the body sees 2, 1, 0, and with none it never
  // runs.
  for (std::size_t i = calls.size(); i-- > 0;) {
    if (calls[i] == call) return i;
  }
  return calls.size();
}

std::size_t RecordingFileSystem::FindLast(const std::string& prefix) const {
  for (std::size_t i = calls.size(); i-- > 0;) {
    if (calls[i].starts_with(prefix)) return i;
  }
  return calls.size();
}

std::vector<std::string> RecordingFileSystem::Starting(const std::string& prefix) const {
  std::vector<std::string> found;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
               [&](const std::string& call) { return call.starts_with(prefix); });
  return found;
}

std::unique_ptr<platform::FileHandle> RecordingFileSystem::Open(const std::string& path,
                                                                uint32_t flags) {
  openFlags_.push_back(flags);
  // An open without modeCreate leaves its flags in openFlags_ but no line in `calls`.
  if (flags & platform::open_flags::modeCreate) calls.push_back("create " + path);
  auto handle = base().Open(path, flags);
  if (!handle) return nullptr;
  return std::make_unique<RecordingHandle>(*this, std::move(handle), path);
}

bool RecordingFileSystem::Rename(const std::string& from, const std::string& to) {
  calls.push_back("rename " + to);
  return base().Rename(from, to);
}

void RecordingFileSystem::SyncFolder(const std::string& path) {
  calls.push_back("sync " + path);
  // Compared whole, unlike failFlushOf: with "a" set, a sync of "a/b" passes.
  if (!failSyncOf.empty() && path == failSyncOf) {
    failSyncOf.clear();
    throw platform::FileError("flush the folder", path, "I/O error");
  }
  base().SyncFolder(path);
}

}  // namespace testing_support
