/*
 * Passes file calls on to a base file system and makes the ones a plan picks fail as a real system
 * would. The calls a plan can count ask ShouldFail first; the plan and its one counter are shared
 * by the file system, the handles from Open and the flush batches, so calls through different
 * handles add up in the order they are made. A planned failure takes the form of its call: false
 * or null with the failure recorded by Refuse, an empty optional, or a thrown FileError. Handles
 * and batches hold a reference to the file system, so it must outlive them.
 */
#include "platform/testing/FaultInjectionFileSystem.h"

#include "platform/FileFailure.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace testing_support {

using namespace fault_calls;

std::string FaultReason(Fault fault) {
  return std::generic_category().message(FaultErrno(fault));
}

int FaultErrno(Fault fault) {
  switch (fault) {
    case Fault::accessDenied:
      return EACCES;
    case Fault::noMemory:
      return ENOMEM;
    // The two partial-write faults end as a full disk does, so they share its errno.
    case Fault::noSpace:
    case Fault::shortWrite:
    case Fault::tornWrite:
      break;
  }
  return ENOSPC;
}

platform::FileFailure FaultFailure(Fault fault, std::string operation, std::string path) {
  return platform::ErrnoFailure(std::move(operation), std::move(path), FaultErrno(fault));
}

namespace {

// Records `failure` as the system records its refusals; false, for the caller to return.
bool Refuse(platform::FileFailure failure) {
  platform::SetLastFileFailure(std::move(failure));
  return false;
}

// A shortWrite keeps the whole sectors of half the count, so a write below 1024 bytes lands
// nothing: 1023 / 2 = 511, which holds no full sector.
constexpr std::size_t kSectorSize = 512;

class FaultInjectionHandle final : public platform::FileHandle {
 public:
  FaultInjectionHandle(FaultInjectionFileSystem& fs, std::unique_ptr<platform::FileHandle> base,
                       std::string path)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    Check(kRead, "read");
    const std::size_t n = base_->Read(buffer, count);
    fs_.bytesRead += n;
    // bytesRead adds up what was got, largestRead notes what was asked for: a read of 4096 that
    // gets 100 adds 100 to the one and offers 4096 to the other.
    fs_.largestRead = std::max(fs_.largestRead, count);
    return n;
  }
  // Counted once as itself, then done as the seek and the read it stands for, each counted and
  // failed as those calls are.
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count) override {
    Check(kReadAt, "read");
    return FileHandle::ReadAt(offset, buffer, count);
  }
  void Write(const void* buffer, std::size_t count) override {
    // Noted before the plan is asked, so a write that fails still counts toward largestWrite.
    fs_.largestWrite = std::max(fs_.largestWrite, count);
    if (fs_.ShouldFail(kWrite, "write", path_)) {
      // A disk that runs full in the middle of a write keeps the sectors that fitted.
      // A power loss in the middle of a write may leave any part of it, even inside a sector.
      const std::size_t landed =
          fs_.fault() == Fault::tornWrite ? count / 4 : count / 2 / kSectorSize * kSectorSize;
      // For 3000 bytes, shortWrite lands 3000 / 2 / 512 * 512 = 1024 and tornWrite 3000 / 4 = 750.
      // When nothing would land, the base is not called and the path is not added to `written`;
      // either way the write ends in the throw below.
      if ((fs_.fault() == Fault::shortWrite || fs_.fault() == Fault::tornWrite) && landed > 0) {
        fs_.written.insert(path_);
        base_->Write(buffer, landed);
      }
      Throw("write");
    }
    // A write of zero bytes changes nothing, so it does not mark the file as written.
    if (count != 0) fs_.written.insert(path_);
    base_->Write(buffer, count);
  }
  uint64_t Seek(int64_t offset, platform::SeekFrom from) override {
    Check(kSeek, "seek in");
    return base_->Seek(offset, from);
  }
  uint64_t GetLength() override {
    Check(kGetLength, "get the length of");
    return base_->GetLength();
  }
  void SetLength(uint64_t length) override {
    Check(kSetLength, "set the length of");
    fs_.written.insert(path_);
    base_->SetLength(length);
  }
  void Flush() override {
    Check(kFlush, "flush");
    base_->Flush();
  }
  // A hint that cannot fail, so no plan counts it.
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    base_->StartWriteBack(offset, length);
  }
  // A mapping refused is met by reading instead, so no plan counts it either.
  std::unique_ptr<platform::MappedRange> MapForReading(uint64_t offset, std::size_t size) override {
    return base_->MapForReading(offset, size);
  }
  // Counted once as itself; unless it fails, the file is closed and renamed by name through this
  // file system, which counts (and may fail) that rename as every other.
  std::optional<bool> RenameWhileOpen(const std::string&) override {
    if (fs_.ShouldFail(kRenameWhileOpen, "rename", path_)) {
      // The false becomes an optional that holds false: the rename was tried and refused. The
      // empty optional below means something else, that no such call was made here and the caller
      // has to rename by name.
      return Refuse(FaultFailure(fs_.fault(), "rename", path_));
    }
    return std::nullopt;
  }

 private:
  // Callers run this before they touch the base, so a planned failure leaves the base file and its
  // position as they were.
  void Check(unsigned call, const char* operation) {
    if (fs_.ShouldFail(call, operation, path_)) Throw(operation);
  }
  // The failure travels only in the exception; unlike Refuse, this does not set the last recorded
  // failure.
  [[noreturn]] void Throw(const char* operation) {
    throw platform::FileError(FaultFailure(fs_.fault(), operation, path_));
  }

  FaultInjectionFileSystem& fs_;
  std::unique_ptr<platform::FileHandle> base_;
  std::string path_;
};

// The default batch, collecting the paths for Finish, with its Add and Finish counted.
class FaultInjectionBatch final : public platform::FlushBatch {
 public:
  explicit FaultInjectionBatch(FaultInjectionFileSystem& fs) : fs_(fs) {}

  void Add(const std::string& path) override {
    // ShouldFail stands first in the condition so that each Add is counted, even after one has
    // failed. The position is taken before the path is pushed: if the third Add fails, failedAdd_
    // is 2. Only the first failure is kept.
    if (fs_.ShouldFail(kBatchAdd, "flush", path) && !failedAdd_) failedAdd_ = paths_.size();
    paths_.push_back(path);
  }
  bool Finish() override {
    // An empty batch has no file to name and is not counted. A planned failure here comes before
    // any file is flushed and hides a failed Add.
    if (!paths_.empty() && fs_.ShouldFail(kBatchFinish, "flush", paths_.front())) {
      return fs_.FailFlushOf(paths_.front());
    }
    // The qualified name skips this class's own FlushFiles, which would count the batch a second
    // time as a kFlushFiles call.
    if (!failedAdd_) return fs_.platform::FileSystem::FlushFiles(paths_);
    const std::vector<std::string> before(
        paths_.begin(), paths_.begin() + static_cast<std::ptrdiff_t>(*failedAdd_));
    // With a, b and c added and c failed, a and b are flushed first. If one of them fails, that
    // failure is the one reported; files added after c are not flushed at all.
    if (!fs_.platform::FileSystem::FlushFiles(before)) return false;
    return fs_.FailFlushOf(paths_[*failedAdd_]);
  }

 private:
  FaultInjectionFileSystem& fs_;
  std::vector<std::string> paths_;
  std::optional<std::size_t> failedAdd_;  // the position of the Add that failed
};

}  // namespace

// Resets the counting and the first failure only. The records for tests, such as `opened` and
// `written`, and the fixed refusals stay as they are.
void FaultInjectionFileSystem::Plan(const FaultPlan& plan) {
  plan_ = plan;
  counted_ = 0;
  firstFailure_.clear();
  firstFailedPath_.clear();
}

bool FaultInjectionFileSystem::ShouldFail(unsigned call, const char* operation,
                                          const std::string& path) {
  // A call outside the plan's mask leaves the counter alone, so failAt is a position among the
  // chosen kinds only.
  if ((plan_.calls & call) == 0) return false;
  ++counted_;
  // With failAt 3, the third counted call fails; with `persistent`, the fourth and later ones fail
  // too. With failAt 0 calls are still counted, so a run without failures tells how many there
  // are.
  const bool fail = plan_.failAt != 0 &&
                    (counted_ == plan_.failAt || (plan_.persistent && counted_ > plan_.failAt));
  if (fail && firstFailure_.empty()) {
    firstFailure_ = std::string(operation) + " " + path;
    firstFailedPath_ = path;
  }
  return fail;
}

std::unique_ptr<platform::FileHandle> FaultInjectionFileSystem::Open(const std::string& path,
                                                                     uint32_t flags) {
  const bool forWriting =
      (flags & platform::open_flags::accessMask) != platform::open_flags::modeRead;
  const char* operation = (flags & platform::open_flags::modeCreate) ? "create" : "open";
  // A fixed refusal comes before the plan and is not counted, so adding a path to `readOnly` can
  // shift which call a plan's number lands on.
  if (forWriting && readOnly.count(path) != 0) {
    Refuse(platform::ErrnoFailure(operation, path, EACCES));
    return nullptr;
  }
  // FirstFailure says "open" for a creation too, while the failure recorded below says "create".
  if (ShouldFail(kOpen, "open", path)) {
    Refuse(FaultFailure(plan_.fault, operation, path));
    return nullptr;
  }
  auto handle = base().Open(path, flags);
  if (!handle) return nullptr;
  opened.push_back(path);
  // Creation truncates: that changes the file as much as a write does.
  if ((flags & platform::open_flags::modeCreate) != 0 &&
      (flags & platform::open_flags::modeNoTruncate) == 0) {
    written.insert(path);
  }
  return std::make_unique<FaultInjectionHandle>(*this, std::move(handle), path);
}

bool FaultInjectionFileSystem::MakeFolder(const std::string& path) {
  // Recorded before the outcome is known, so the list holds attempts that failed as well.
  foldersMade.push_back(path);
  if (ShouldFail(kMakeFolder, "make the folder", path)) {
    return Refuse(FaultFailure(plan_.fault, "make the folder", path));
  }
  return base().MakeFolder(path);
}

bool FaultInjectionFileSystem::Exists(const std::string& path) {
  if (ShouldFail(kExists, "look at", path))
    return Refuse(FaultFailure(plan_.fault, "look at", path));
  return base().Exists(path);
}

platform::EntryKind FaultInjectionFileSystem::KindAt(const std::string& path) {
  if (ShouldFail(kKindAt, "look at", path)) {
    Refuse(FaultFailure(plan_.fault, "look at", path));
    // KindAt cannot answer with a plain value here, since EntryKind::none would claim that nothing
    // is at the path.
    throw platform::FileError(FaultFailure(plan_.fault, "look at", path));
  }
  return base().KindAt(path);
}

std::optional<platform::FileIdentity> FaultInjectionFileSystem::IdentityOf(
    const std::string& path) {
  // This and the two queries below signal a planned failure by the empty optional alone and record
  // no failure.
  if (ShouldFail(kIdentityOf, "identify", path)) return std::nullopt;
  return base().IdentityOf(path);
}

std::optional<std::string> FaultInjectionFileSystem::FullPathOf(const std::string& path) {
  if (ShouldFail(kFullPathOf, "resolve", path)) return std::nullopt;
  return base().FullPathOf(path);
}

std::optional<uint64_t> FaultInjectionFileSystem::FreeSpaceOf(const std::string& path) {
  if (ShouldFail(kFreeSpaceOf, "measure the free space of", path)) return std::nullopt;
  return base().FreeSpaceOf(path);
}

bool FaultInjectionFileSystem::Rename(const std::string& from, const std::string& to) {
  // A fixed refusal plays a file that another program holds.
  if (failRenames) return Refuse(platform::ErrnoFailure("rename", from, EBUSY));
  if (ShouldFail(kRename, "rename", from)) return Refuse(FaultFailure(plan_.fault, "rename", from));
  // The name `to` now stands for other content, which tests need to see as a change just like a
  // write.
  written.insert(to);
  return base().Rename(from, to);
}

bool FaultInjectionFileSystem::RemoveFile(const std::string& path) {
  if (failRemovals) return Refuse(platform::ErrnoFailure("remove", path, EBUSY));
  if (ShouldFail(kRemoveFile, "remove", path)) {
    return Refuse(FaultFailure(plan_.fault, "remove", path));
  }
  return base().RemoveFile(path);
}

bool FaultInjectionFileSystem::RemoveFolder(const std::string& path) {
  if (ShouldFail(kRemoveFolder, "remove the folder", path)) {
    return Refuse(FaultFailure(plan_.fault, "remove the folder", path));
  }
  return base().RemoveFolder(path);
}

void FaultInjectionFileSystem::SyncFolder(const std::string& path) {
  if (ShouldFail(kSyncFolder, "flush the folder", path)) {
    throw platform::FileError(FaultFailure(plan_.fault, "flush the folder", path));
  }
  base().SyncFolder(path);
}

bool FaultInjectionFileSystem::FlushFiles(const std::vector<std::string>& paths) {
  // An empty list is not counted. A planned failure here strikes before any file is flushed and
  // names the first one.
  if (!paths.empty() && ShouldFail(kFlushFiles, "flush", paths.front())) {
    return FailFlushOf(paths.front());
  }
  return FileSystem::FlushFiles(paths);
}

std::unique_ptr<platform::FlushBatch> FaultInjectionFileSystem::StartFlushBatch() {
  return std::make_unique<FaultInjectionBatch>(*this);
}

std::unique_ptr<platform::WritableRange> FaultInjectionFileSystem::MapScratch(
    const std::string& folder, std::size_t size) {
  if (ShouldFail(kMapScratch, "make scratch space in", folder)) {
    Refuse(FaultFailure(plan_.fault, "make scratch space in", folder));
    return nullptr;
  }
  return base().MapScratch(folder, size);
}

// Never returns true: accessDenied gives false with an "open" failure recorded, and the other
// faults throw, as an open refused and a flush failed differ in a real flush pass.
bool FaultInjectionFileSystem::FailFlushOf(const std::string& path) const {
  if (plan_.fault == Fault::accessDenied) return Refuse(FaultFailure(plan_.fault, "open", path));
  throw platform::FileError(FaultFailure(plan_.fault, "flush", path));
}

}  // namespace testing_support
