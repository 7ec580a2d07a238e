// A file system for tests that passes every call on to another one (the system's own unless told
// otherwise), counts the calls, records what tests like to look at, and makes a chosen call fail
// the way the system fails it: an open that answers null, an operation that throws the one
// FileError with the system's own reason ("No space left on device", "Permission denied"), or a
// write that lands only part of its bytes before the disk runs full.
//
// Used by countdown: plan the Nth call to fail, for N = 1, 2, ... until a run completes without
// reaching it, and check after each run that the error was reported and nothing was lost. With
// no plan it is a plain pass-through, and as such it runs the file contract suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"

namespace testing_support {

// The calls that a plan counts, as bits of a mask.
namespace fault_calls {
inline constexpr unsigned kOpen = 1u << 0;
inline constexpr unsigned kRead = 1u << 1;
inline constexpr unsigned kWrite = 1u << 2;
inline constexpr unsigned kSeek = 1u << 3;
inline constexpr unsigned kGetLength = 1u << 4;
inline constexpr unsigned kSetLength = 1u << 5;
inline constexpr unsigned kFlush = 1u << 6;
inline constexpr unsigned kRename = 1u << 7;
// Everything done through an open file.
inline constexpr unsigned kHandleCalls = kRead | kWrite | kSeek | kGetLength | kSetLength | kFlush;
inline constexpr unsigned kAll = kOpen | kHandleCalls | kRename;
}  // namespace fault_calls

enum class Fault {
  noSpace,       // ENOSPC: the disk is full
  accessDenied,  // EACCES: the system refuses
  shortWrite,    // a write lands the whole 512-byte sectors of its first half, then the disk is
                 // full (a disk writes whole sectors); other calls fail as with noSpace
  tornWrite,     // a write lands the first quarter of its bytes, cutting through a sector (of a
                 // 512-byte header: the fields up to the samples new, its checksum old), as a
                 // power loss during the write may leave it; other calls fail as with noSpace
};

struct FaultPlan {
  int failAt = 0;                      // the Nth counted call fails, counted from 1; 0: none
  unsigned calls = fault_calls::kAll;  // which calls are counted
  Fault fault = Fault::noSpace;
  bool persistent = false;  // every counted call from the Nth on fails, not just the Nth
};

// The reason text the system gives for `fault`, as FileError::reason() carries it.
std::string FaultReason(Fault fault);

class FaultInjectionFileSystem final : public platform::FileSystem {
 public:
  explicit FaultInjectionFileSystem(platform::FileSystem& base = platform::SystemFileSystem())
      : base_(base) {}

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
  // removal of a file while `failRemovals` is (as of a file held open or read-only on Windows).
  bool failRenames = false;
  bool failRemovals = false;
  // Files that refuse every open for writing, as read-only or locked files do. Renames over them
  // still succeed, as on POSIX.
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
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  platform::EntryKind KindAt(const std::string& path) override { return base_.KindAt(path); }
  std::optional<platform::FileIdentity> IdentityOf(const std::string& path) override {
    return base_.IdentityOf(path);
  }
  std::optional<std::string> FullPathOf(const std::string& path) override {
    return base_.FullPathOf(path);
  }
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override {
    return base_.FreeSpaceOf(path);
  }
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override {
    return !failRemovals && base_.RemoveFile(path);
  }
  bool RemoveFolder(const std::string& path) override { return base_.RemoveFolder(path); }

  // Counts one call of kind `call` (a fault_calls bit) about `path`; true when it is to fail.
  // Used by the handles this file system hands out.
  bool ShouldFail(unsigned call, const char* operation, const std::string& path);
  Fault fault() const { return plan_.fault; }

 private:
  platform::FileSystem& base_;
  FaultPlan plan_;
  int counted_ = 0;
  std::string firstFailure_;
  std::string firstFailedPath_;
};

}  // namespace testing_support
