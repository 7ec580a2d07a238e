// A file system for tests that passes every call on to another one (the system's own unless told
// otherwise), counts the calls, records what tests like to look at, and makes a chosen call fail
// the way the system fails it: an open that answers null, an operation that throws the one
// FileError with the system's own reason ("No space left on device", "Permission denied"), a call
// that answers false or nothing where the system's answers so, or a write that lands only part of
// its bytes before the disk runs full. A call that answers false or null records the failure the
// system would (platform/FileFailure.h), as the error thrown carries it: the fault's reason and
// its kind, noSpace or accessDenied.
//
// Used by countdown: plan the Nth call to fail, for N = 1, 2, ... until a run completes without
// reaching it, and check after each run that the error was reported and nothing was lost. With
// no plan it is a plain pass-through, and as such it runs the file contract suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileFailure.h"
#include "platform/FileSystemWrapper.h"

namespace testing_support {

// The calls that a plan counts, as bits of a mask, and how each fails.
namespace fault_calls {
inline constexpr unsigned kOpen = 1u << 0;  // answers null
// The calls of an open file; each throws FileError.
inline constexpr unsigned kRead = 1u << 1;
inline constexpr unsigned kWrite = 1u << 2;
inline constexpr unsigned kSeek = 1u << 3;
inline constexpr unsigned kGetLength = 1u << 4;
inline constexpr unsigned kSetLength = 1u << 5;
inline constexpr unsigned kFlush = 1u << 6;
inline constexpr unsigned kRename = 1u << 7;         // answers false
inline constexpr unsigned kMakeFolder = 1u << 8;     // answers false, and makes nothing
inline constexpr unsigned kRemoveFile = 1u << 9;     // answers false, and the file stays
inline constexpr unsigned kRemoveFolder = 1u << 10;  // answers false, and the folder stays
inline constexpr unsigned kSyncFolder = 1u << 11;    // throws FileError ("flush the folder")
// The questions: Exists answers false, KindAt throws FileError ("look at"), the others nothing,
// as the system answers when it cannot look.
inline constexpr unsigned kExists = 1u << 12;
inline constexpr unsigned kKindAt = 1u << 13;
inline constexpr unsigned kIdentityOf = 1u << 14;
inline constexpr unsigned kFullPathOf = 1u << 15;
inline constexpr unsigned kFreeSpaceOf = 1u << 16;
// FlushFiles of one or more files, and the Add and Finish of a flush batch (StartFlushBatch
// itself cannot fail). Each fails as a flush pass does: with accessDenied as a file that cannot
// be opened (false, from FlushFiles or the batch's Finish), else as a flush that fails (FileError
// "flush" naming the file, thrown by FlushFiles or Finish). A failed Add is reported by Finish,
// after the files added before it were flushed, as the system's batch does.
inline constexpr unsigned kFlushFiles = 1u << 17;
inline constexpr unsigned kBatchAdd = 1u << 18;
inline constexpr unsigned kBatchFinish = 1u << 19;
// MapScratch answers null, recording the fault (noSpace: no room for the scratch file; noMemory: no
// memory or address space for its mapping).
inline constexpr unsigned kMapScratch = 1u << 20;
// The calls of open files that stand for several of the calls above where the system has no
// one call for them, each also done as those calls are when its own bit is not planned, so that
// kAll counts what it always did: ReadAt (throws FileError "read"; a seek and a read otherwise)
// and RenameWhileOpen (answers false, with the file still at its name; otherwise the file is
// closed and renamed by name, as Rename).
inline constexpr unsigned kReadAt = 1u << 21;
inline constexpr unsigned kRenameWhileOpen = 1u << 22;

// Everything done through an open file.
inline constexpr unsigned kHandleCalls = kRead | kWrite | kSeek | kGetLength | kSetLength | kFlush;
// What the countdowns have always counted, and a plan counts unless told otherwise: the opens,
// the calls of open files and the renames. (The flushes of FlushFiles and of a batch are opens
// and flushes through this file system, so they count here too.)
inline constexpr unsigned kAll = kOpen | kHandleCalls | kRename;
inline constexpr unsigned kQueries = kExists | kKindAt | kIdentityOf | kFullPathOf | kFreeSpaceOf;
inline constexpr unsigned kFlushCalls = kFlushFiles | kBatchAdd | kBatchFinish;
// Every call of the file system and its handles that can fail.
inline constexpr unsigned kOneCallForSeveral = kReadAt | kRenameWhileOpen;
inline constexpr unsigned kEveryCall = kAll | kMakeFolder | kRemoveFile | kRemoveFolder |
                                       kSyncFolder | kQueries | kFlushCalls | kMapScratch |
                                       kOneCallForSeveral;
}  // namespace fault_calls

enum class Fault {
  noSpace,       // ENOSPC: the disk is full
  accessDenied,  // EACCES: the system refuses
  shortWrite,    // a write lands the whole 512-byte sectors of its first half, then the disk is
                 // full (a disk writes whole sectors); other calls fail as with noSpace
  tornWrite,     // a write lands the first quarter of its bytes, cutting through a sector (of a
                 // 512-byte header: the fields up to the samples new, its checksum old), as a
                 // power loss during the write may leave it; other calls fail as with noSpace
  noMemory,      // ENOMEM: the system has no memory or address space left for the call
};

struct FaultPlan {
  int failAt = 0;                      // the Nth counted call fails, counted from 1; 0: none
  unsigned calls = fault_calls::kAll;  // which calls are counted
  Fault fault = Fault::noSpace;
  bool persistent = false;  // every counted call from the Nth on fails, not just the Nth
};

// The reason text the system gives for `fault`, as FileError::reason() carries it.
std::string FaultReason(Fault fault);
// The errno of `fault`: EACCES for accessDenied, ENOMEM for noMemory, ENOSPC for the others.
int FaultErrno(Fault fault);
// The failure the system records, or its FileError carries, when `fault` strikes: FaultReason's
// text and the kind accessDenied, noMemory or noSpace.
platform::FileFailure FaultFailure(Fault fault, std::string operation, std::string path);

class FaultInjectionFileSystem final : public platform::FileSystemWrapper {
 public:
  explicit FaultInjectionFileSystem(platform::FileSystem& base = platform::SystemFileSystem())
      : FileSystemWrapper(base) {}

  // Starts counting afresh under `plan`.
  void Plan(const FaultPlan& plan);
  // No call fails from now on (the counts start afresh).
  void PassThrough() { Plan(FaultPlan{}); }
  // Whether the planned call has been reached (and failed).
  bool Fired() const { return plan_.failAt != 0 && counted_ >= plan_.failAt; }
  // Calls counted under the current plan.
  int Counted() const { return counted_; }
  // "write /tmp/x/Data/a.dat": the first call that failed under the current plan; empty if none.
  const std::string& FirstFailure() const { return firstFailure_; }
  // The file of that call.
  const std::string& FirstFailedPath() const { return firstFailedPath_; }

  // Fixed refusals, outside any plan. Every rename fails while `failRenames` is set, and every
  // removal of a file while `failRemovals` is (as of a file held open or read-only on Windows);
  // each records a file held (EBUSY).
  bool failRenames = false;
  bool failRemovals = false;
  // Files that refuse every open for writing, as read-only or locked files do, recording an
  // access denied (EACCES). Renames over them still succeed, as on POSIX.
  std::set<std::string> readOnly;

  // What the code under test did, for tests to look at. Tests may reset these at will.
  std::vector<std::string> foldersMade;  // every MakeFolder call, in order
  std::vector<std::string> opened;       // every path opened successfully, in order
  std::set<std::string> written;         // every path written to or given a new length
  uint64_t bytesRead = 0;
  std::size_t largestRead = 0;
  std::size_t largestWrite = 0;

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
  bool MakeFolder(const std::string& path) override;
  bool Exists(const std::string& path) override;
  platform::EntryKind KindAt(const std::string& path) override;
  std::optional<platform::FileIdentity> IdentityOf(const std::string& path) override;
  std::optional<std::string> FullPathOf(const std::string& path) override;
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;
  bool RemoveFolder(const std::string& path) override;
  void SyncFolder(const std::string& path) override;
  // Both flush through this file system's own opens and handles, one file after the other, so
  // that a plan counts (and may fail) each file's open and flush as well.
  bool FlushFiles(const std::vector<std::string>& paths) override;
  std::unique_ptr<platform::FlushBatch> StartFlushBatch() override;
  std::unique_ptr<platform::WritableRange> MapScratch(const std::string& folder,
                                                      std::size_t size) override;

  // Counts one call of kind `call` (a fault_calls bit) about `path`; true when it is to fail.
  // Used by the handles this file system hands out.
  bool ShouldFail(unsigned call, const char* operation, const std::string& path);
  Fault fault() const { return plan_.fault; }
  // How a flush of `path` that is to fail fails: false for a file that cannot be opened, else the
  // FileError of a flush that fails is thrown.
  bool FailFlushOf(const std::string& path) const;

 private:
  FaultPlan plan_;
  int counted_ = 0;
  std::string firstFailure_;
  std::string firstFailedPath_;
};

}  // namespace testing_support
