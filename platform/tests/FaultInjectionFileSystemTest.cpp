// The fault-injecting file system fails exactly the call it was told to, the way the system fails
// it. (Its pass-through mode runs the file contract suite.)
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/File.h"
#include "platform/FileFailure.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;
using namespace platform::open_flags;
namespace calls = testing_support::fault_calls;

// Exercises a file system double that counts the calls whose bit is in a plan's mask and fails a
// chosen one. A planning test calls Plan first, because that starts the count and the fired state
// again, then makes its calls on fs_ directly or through a platform::File. It then compares three
// things: the answer, the failure recorded or thrown, and what is on the disk. Files are set up
// and inspected around fs_, with the TestFiles helpers and std::filesystem, so that this work is
// neither counted nor failed. The refusal flags and the open, read and write records are tested
// without a plan.
constexpr uint32_t kCreate = modeCreate | modeWrite | shareDenyNone;
// An open mode, not to be mixed up with calls::kRead, which is a bit of a plan's mask; the prefix
// tells them apart.
constexpr uint32_t kRead = modeRead | shareDenyNone;
constexpr uint32_t kCreateRW = modeCreate | modeReadWrite | shareDenyNone;

// gtest builds a new fixture for each test, so files, plans and records do not carry over between
// tests. Inside one test the loops share both members, and a row has to set up again what the row
// before it changed.
class FaultInjectionTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) { return scratch_ / name; }
  ScratchFolder scratch_;
  FaultInjectionFileSystem fs_;
};

// Runs the same five calls under each plan and records which of them failed, and how.
TEST_F(FaultInjectionTest, TheNthCountedCallFailsOnceOrFromThenOn) {
  struct Case {
    const char* name;
    // In order: which counted call fails, the mask of calls that count, the fault, and whether
    // later counted calls fail too. The rows lean on the defaults: {3} names no mask, yet open,
    // write and seek all count, and the fault is a full disk that strikes once.
    FaultPlan plan;
    std::string expected;  // one letter per call: o(pen) w(rite) s(eek) r(ead) l(ength); - ok
  } cases[] = {
      {"nothing planned", {}, "-----"},
      {"first call, an open", {1}, "o----"},
      {"third call, a seek", {3}, "--s--"},
      {"second write only counts writes", {2, calls::kWrite}, "-----"},
      {"first write", {1, calls::kWrite}, "-w---"},
      {"from the third call on", {3, calls::kAll, Fault::noSpace, true}, "--srl"},
      {"from the first read on",
       {1, calls::kRead | calls::kGetLength, Fault::noSpace, true},
       "---rl"},
  };
  // With {3, kAll, noSpace, true} the open is call 1 and the write call 2, both let through; seek,
  // read and length are calls 3 to 5 and fail, which gives "--srl". With {2, kWrite} the single
  // write is only call 1, so the fault never strikes.
  for (const Case& c : cases) {
    fs_.Plan(c.plan);
    std::string got;
    platform::File file(fs_);
    // A failed open answers false where the four calls after it throw, so it gets its letter here
    // and not through attempt.
    got += file.Open(At("f"), kCreateRW) ? '-' : 'o';
    // Turns a thrown FileError into the call's letter and carries on, so that one failure does not
    // keep the later calls from being made and recorded.
    auto attempt = [&](char letter, auto call) {
      try {
        call();
        got += '-';
      } catch (const platform::FileError& e) {
        got += letter;
        EXPECT_EQ(e.reason(), "No space left on device") << c.name;
        EXPECT_EQ(e.path(), At("f")) << c.name;
      }
    };
    // After a failed open the remaining calls still need a file. The retry is itself a counted
    // call and passes only because the fault strikes once; a row that fails opens from the first
    // on would end the test here.
    if (!file.IsOpen()) {
      ASSERT_TRUE(file.Open(At("f"), kCreateRW)) << c.name;
    }
    attempt('w', [&] { file.Write("abc", 3); });
    attempt('s', [&] { file.Seek(0, platform::SeekFrom::begin); });
    char buffer[4];
    // When the seek was the call that failed, the position is still behind the three bytes
    // written. The read then finds the end and returns 0 without throwing, so the row still
    // expects '-' here.
    attempt('r', [&] { file.Read(buffer, sizeof buffer); });
    attempt('l', [&] { file.GetLength(); });
    EXPECT_EQ(got, c.expected) << c.name;
    // Fired must be false for the plan whose count was never reached, even though earlier rows on
    // the same fs_ did fire.
    EXPECT_EQ(fs_.Fired(), c.expected != "-----") << c.name;
  }
}

TEST_F(FaultInjectionTest, FailedOpenAnswersNullAndTouchesNothing) {
  fs_.Plan({1, calls::kOpen, Fault::accessDenied});
  platform::File file(fs_);
  EXPECT_FALSE(file.Open(At("new"), kCreate));
  // kCreate would have made the file, so its absence shows that the refusal came before anything
  // reached the disk.
  EXPECT_FALSE(PathExists(At("new"))) << "a refused creation made the file";
  // The double names the call that was hit, "open", while the recorded failure below says
  // "create", after what the open flags asked for.
  EXPECT_EQ(fs_.FirstFailure(), "open " + At("new"));
  const platform::FileFailure& failure = platform::LastFileFailure();
  EXPECT_EQ(failure.Describe(), "cannot create " + At("new") + ": Permission denied");
  EXPECT_EQ(failure.kind, platform::FailureKind::accessDenied);
  EXPECT_TRUE(file.Open(At("new"), kCreate)) << "the fault was planned once";
}

TEST_F(FaultInjectionTest, ShortWriteKeepsTheWholeSectorsOfTheFirstHalfThenReportsAFullDisk) {
  const Bytes data = SampleBytes(2100, 1);
  for (std::size_t length : {std::size_t{2100}, std::size_t{1000}}) {
    fs_.Plan({1, calls::kWrite, Fault::shortWrite});
    platform::File file(fs_);
    // kCreate empties the file again; otherwise the 1024 bytes left by the first length would
    // still be there when the second expects none.
    ASSERT_TRUE(file.Open(At("f"), kCreate));
    try {
      file.Write(data.data(), length);
      FAIL() << "the short write must throw";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + At("f") + ": No space left on device");
    }
    file.Close();
    // Half of 2100 is 1050, which holds two whole sectors of 512 bytes, so 1024 bytes land. Half
    // of 1000 is 500, less than one sector, so nothing lands.
    const std::size_t landed = length == 2100 ? 1024 : 0;
    EXPECT_EQ(ReadWholeFile(At("f")), Bytes(data.begin(), data.begin() + landed)) << length;
  }
}

TEST_F(FaultInjectionTest, AccessDeniedCarriesTheSystemsReasonAndRenamesCanFail) {
  WriteWholeFile(At("a"), "a");
  // Reads and renames share one count: the read below is call 1 and passes, the rename is call 2
  // and fails. The open is outside the mask and does not move the count.
  fs_.Plan({2, calls::kRead | calls::kRename, Fault::accessDenied});
  platform::File file(fs_);
  ASSERT_TRUE(file.Open(At("a"), kRead));
  char c;
  EXPECT_EQ(file.Read(&c, 1), 1u);
  EXPECT_FALSE(fs_.Rename(At("a"), At("b"))) << "the second counted call";
  EXPECT_TRUE(PathExists(At("a")));
  // A new plan also applies to a file that is already open. The file's one byte has been read, so
  // without the fault this read would return 0 at the end; only the planned failure can make it
  // throw.
  fs_.Plan({1, calls::kRead, Fault::accessDenied});
  try {
    file.Read(&c, 1);
    FAIL() << "the read must throw";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.reason(), FaultReason(Fault::accessDenied));
    EXPECT_EQ(e.reason(), "Permission denied");
  }
}

// Each call of the file system fails as the system's fails it, and changes nothing: a row per
// call, its failed answer checked, then the same call again, which the plan lets pass.
TEST_F(FaultInjectionTest, EveryFileSystemCallCanFailTheWayTheSystemFailsIt) {
  // The three ways a call reports failure: false (or null) with the reason left in
  // LastFileFailure, an empty optional whose record is not checked here, or a thrown FileError.
  enum class Fails { withFalse, withNothing, withError };
  struct Row {
    const char* name;
    unsigned call;
    Fails fails;
    const char* operation;  // of the failure recorded or thrown; none for Fails::withNothing
    // Makes the call; its answer (true: it succeeded). Throws what the call throws.
    std::function<bool(FaultInjectionFileSystem& fs)> make;
    // What must still hold after the failed call.
    std::function<bool()> unchanged;
  };
  const Row rows[] = {
      {"make a folder", calls::kMakeFolder, Fails::withFalse, "make the folder",
       [&](FaultInjectionFileSystem& fs) { return fs.MakeFolder(At("new")); },
       [&] { return !PathExists(At("new")); }},
      {"remove a file", calls::kRemoveFile, Fails::withFalse, "remove",
       [&](FaultInjectionFileSystem& fs) { return fs.RemoveFile(At("file")); },
       [&] { return PathExists(At("file")); }},
      {"remove a folder", calls::kRemoveFolder, Fails::withFalse, "remove the folder",
       [&](FaultInjectionFileSystem& fs) { return fs.RemoveFolder(At("folder")); },
       [&] { return PathExists(At("folder")); }},
      {"rename", calls::kRename, Fails::withFalse, "rename",
       [&](FaultInjectionFileSystem& fs) { return fs.Rename(At("file"), At("renamed")); },
       [&] { return PathExists(At("file")) && !PathExists(At("renamed")); }},
      {"sync a folder", calls::kSyncFolder, Fails::withError, "flush the folder",
       [&](FaultInjectionFileSystem& fs) {
         // SyncFolder's only sign of failure is a throw, so getting past it counts as success.
         fs.SyncFolder(At("folder"));
         return true;
       },
       [] { return true; }},
      {"ask whether a file exists", calls::kExists, Fails::withFalse, "look at",
       [&](FaultInjectionFileSystem& fs) { return fs.Exists(At("file")); }, [] { return true; }},
      {"ask what a name is", calls::kKindAt, Fails::withError, "look at",
       [&](FaultInjectionFileSystem& fs) {
         return fs.KindAt(At("file")) == platform::EntryKind::file;
       },
       [] { return true; }},
      {"ask a file's identity", calls::kIdentityOf, Fails::withNothing, nullptr,
       [&](FaultInjectionFileSystem& fs) { return fs.IdentityOf(At("file")).has_value(); },
       [] { return true; }},
      {"ask a file's full path", calls::kFullPathOf, Fails::withNothing, nullptr,
       [&](FaultInjectionFileSystem& fs) { return fs.FullPathOf(At("file")).has_value(); },
       [] { return true; }},
      {"ask the free space", calls::kFreeSpaceOf, Fails::withNothing, nullptr,
       [&](FaultInjectionFileSystem& fs) { return fs.FreeSpaceOf(At("folder")).has_value(); },
       [] { return true; }},
      {"flush files", calls::kFlushFiles, Fails::withError, "flush",
       [&](FaultInjectionFileSystem& fs) { return fs.FlushFiles({At("file")}); },
       [] { return true; }},
      {"add to a flush batch", calls::kBatchAdd, Fails::withError, "flush",
       [&](FaultInjectionFileSystem& fs) {
         // A failed Add does not throw by itself; the batch keeps the failure, and it comes out of
         // Finish.
         std::unique_ptr<platform::FlushBatch> batch = fs.StartFlushBatch();
         batch->Add(At("file"));
         return batch->Finish();
       },
       [] { return true; }},
      {"finish a flush batch", calls::kBatchFinish, Fails::withError, "flush",
       [&](FaultInjectionFileSystem& fs) {
         std::unique_ptr<platform::FlushBatch> batch = fs.StartFlushBatch();
         batch->Add(At("file"));
         return batch->Finish();
       },
       [] { return true; }},
      {"make scratch space", calls::kMapScratch, Fails::withFalse, "make scratch space in",
       [&](FaultInjectionFileSystem& fs) { return fs.MapScratch(At("folder"), 4096) != nullptr; },
       [&] { return std::filesystem::is_empty(At("folder")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The repeated call at the end of a row succeeds and really changes the folder: it makes
    // "new", moves "file" to "renamed" or removes "folder". These four lines restore the starting
    // state, and they come before Plan.
    std::filesystem::remove(At("new"));
    std::filesystem::remove(At("renamed"));
    std::filesystem::create_directory(At("folder"));
    WriteWholeFile(At("file"), "bytes");
    fs_.Plan({1, row.call});
    // Without this, a record left by an earlier row could pass for this row's.
    platform::ClearLastFileFailure();
    try {
      EXPECT_FALSE(row.make(fs_)) << "the planned failure did not show";
      // Reached only when the call returned, so a row that expects an exception fails here.
      EXPECT_NE(row.fails, Fails::withError) << "the system throws here";
      if (row.fails == Fails::withFalse) {
        // Recorded as the system records a refusal.
        const platform::FileFailure& failure = platform::LastFileFailure();
        EXPECT_EQ(failure.operation, row.operation);
        EXPECT_EQ(failure.path, fs_.FirstFailedPath());
        EXPECT_EQ(failure.reason, FaultReason(Fault::noSpace));
        EXPECT_EQ(failure.kind, platform::FailureKind::noSpace);
      }
    } catch (const platform::FileError& e) {
      EXPECT_EQ(row.fails, Fails::withError) << e.what();
      EXPECT_EQ(e.operation(), row.operation);
      EXPECT_EQ(e.reason(), FaultReason(Fault::noSpace));
      EXPECT_EQ(e.kind(), platform::FailureKind::noSpace);
      EXPECT_EQ(e.path(), fs_.FirstFailedPath());
    }
    EXPECT_TRUE(fs_.Fired());
    // Has to be looked at before the repeat below, which does make the change.
    EXPECT_TRUE(row.unchanged()) << "the failed call changed something";
    EXPECT_TRUE(row.make(fs_)) << "the fault was planned once";
    // One failed call and its repeat. For the batch rows this also shows that Add and Finish are
    // counted under separate bits, although the row makes both calls.
    EXPECT_EQ(fs_.Counted(), 2) << "each call counts once, under its own bit alone";
  }
}

// The refusals set outside any plan record what the system says of a file another program holds
// (a rename, a removal) or of one that refuses writers.
TEST_F(FaultInjectionTest, FixedRefusalsRecordAHeldOrARefusingFile) {
  WriteWholeFile(At("file"), "bytes");
  // These switches work without a plan and stay on, unlike a fault that strikes once.
  fs_.failRenames = true;
  fs_.failRemovals = true;
  fs_.readOnly.insert(At("file"));
  platform::File file(fs_);
  // The wording for EBUSY differs between C libraries, so it is asked for instead of spelled out.
  const std::string busy = std::generic_category().message(EBUSY);  // the C library's words
  const struct {
    const char* name;
    std::function<bool()> refuse;
    std::string described;
    platform::FailureKind kind;
  } rows[] = {
      {"rename", [&] { return fs_.Rename(At("file"), At("b")); },
       "cannot rename " + At("file") + ": " + busy, platform::FailureKind::held},
      {"removal", [&] { return fs_.RemoveFile(At("file")); },
       "cannot remove " + At("file") + ": " + busy, platform::FailureKind::held},
      {"open for writing", [&] { return file.Open(At("file"), modeWrite | shareDenyNone); },
       "cannot open " + At("file") + ": Permission denied", platform::FailureKind::accessDenied},
  };
  for (const auto& row : rows) {
    platform::ClearLastFileFailure();
    EXPECT_FALSE(row.refuse()) << row.name;
    EXPECT_EQ(platform::LastFileFailure().Describe(), row.described) << row.name;
    EXPECT_EQ(platform::LastFileFailure().kind, row.kind) << row.name;
  }
  EXPECT_EQ(ReadWholeFile(At("file")), Bytes({'b', 'y', 't', 'e', 's'}));
}

// A flush pass that meets a file it cannot open answers false, as the system's does; a batch
// whose Add failed flushes the files added before it and reports the failure at Finish.
TEST_F(FaultInjectionTest, FlushPassesFailAsTheSystemsDo) {
  for (const char* name : {"a", "b", "c"})
    WriteWholeFile(At(name), name);
  // Refused access makes FlushFiles answer false and record a failed open, while the full disk in
  // the table above makes the same call throw a failed flush.
  fs_.Plan({1, calls::kFlushFiles, Fault::accessDenied});
  EXPECT_FALSE(fs_.FlushFiles({At("a"), At("b")})) << "access refused: a file that cannot open";
  EXPECT_EQ(platform::LastFileFailure().Describe(),
            "cannot open " + At("a") + ": Permission denied");
  // The Adds of "a", "b" and "c" are calls 1 to 3, so the Add of "b" fails. Finish then flushes
  // "a" as call 4 and throws the failure kept for "b"; "c", added after it, is not flushed.
  fs_.Plan({2, calls::kBatchAdd | calls::kFlush});
  std::unique_ptr<platform::FlushBatch> batch = fs_.StartFlushBatch();
  for (const char* name : {"a", "b", "c"})
    batch->Add(At(name));
  try {
    batch->Finish();
    ADD_FAILURE() << "the failed Add went unreported";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.path(), At("b"));
  }
  EXPECT_EQ(fs_.Counted(), 4) << "three Adds, then the flush of the one file before the failure";
  EXPECT_EQ(fs_.opened, std::vector<std::string>{At("a")})
      << "only the file added before the failure is flushed";
}

TEST_F(FaultInjectionTest, RecordsWhatWasOpenedAndWritten) {
  WriteWholeFile(At("in"), "input");
  platform::File in(fs_), out(fs_);
  ASSERT_TRUE(in.Open(At("in"), kRead));
  ASSERT_TRUE(out.Open(At("out"), kCreate));
  char buffer[8];
  in.Read(buffer, sizeof buffer);
  out.Write(buffer, 5);
  EXPECT_EQ(fs_.opened, (std::vector<std::string>{At("in"), At("out")}));
  EXPECT_EQ(fs_.written, (std::set<std::string>{At("out")}));
  EXPECT_EQ(fs_.bytesRead, 5u);
  // The largest read is the size asked for, 8, although the file had only 5 bytes to give, which
  // is what bytesRead counts.
  EXPECT_EQ(fs_.largestRead, sizeof buffer);
  EXPECT_EQ(fs_.largestWrite, 5u);
}

}  // namespace

// CreateFresh removes only what its exclusive create found at the name: a create refused for any
// other reason is reported as the system refused it, with nothing removed and no second try.
TEST_F(FaultInjectionTest, CreateFreshRemovesOnlyWhatItsCreateFoundAtTheName) {
  struct Row {
    const char* name;
    bool leftover;  // a file at the name before
    // A plan for call 0 fails nothing and is used only to count.
    FaultPlan plan;
    bool created;
    platform::FailureKind kind;  // recorded when not created
    // With a leftover the count is create (refused, the name exists), remove, create: 3. When the
    // removal is refused the second create is still tried, finds the name taken again, and so the
    // kind recorded is exists and not accessDenied. A create refused for another reason stops at
    // 1.
    int calls;                   // opens and removals counted
  } rows[] = {
      {"nothing at the name: one create",
       false,
       {0, calls::kOpen | calls::kRemoveFile},
       true,
       platform::FailureKind::none,
       1},
      {"a leftover: create, remove, create",
       true,
       {0, calls::kOpen | calls::kRemoveFile},
       true,
       platform::FailureKind::none,
       3},
      {"a full disk",
       false,
       {1, calls::kOpen | calls::kRemoveFile, Fault::noSpace},
       false,
       platform::FailureKind::noSpace,
       1},
      {"a leftover and a full disk",
       true,
       {1, calls::kOpen | calls::kRemoveFile, Fault::noSpace},
       false,
       platform::FailureKind::noSpace,
       1},
      {"no access",
       true,
       {1, calls::kOpen | calls::kRemoveFile, Fault::accessDenied},
       false,
       platform::FailureKind::accessDenied,
       1},
      {"the removal refused",
       true,
       {2, calls::kOpen | calls::kRemoveFile, Fault::accessDenied},
       false,
       platform::FailureKind::exists,
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = At("fresh");
    // Clears what the row before left, so that only rows with a leftover start with a file at the
    // name.
    std::filesystem::remove(name);
    if (row.leftover) WriteWholeFile(name, "old");
    fs_.Plan(row.plan);
    platform::File file(fs_);
    EXPECT_EQ(platform::CreateFresh(file, name, kCreate), row.created);
    EXPECT_EQ(fs_.Counted(), row.calls);
    if (row.created) {
      // An empty file shows that the three bytes of a leftover are gone.
      EXPECT_EQ(file.GetLength(), 0u);
      continue;
    }
    EXPECT_EQ(platform::LastFileFailure().kind, row.kind);
    EXPECT_FALSE(file.IsOpen());
    if (row.leftover) {
      // The leftover must keep its old bytes when the create was refused, whether no removal was
      // tried or the removal itself failed.
      EXPECT_EQ(ReadWholeFile(name), (Bytes{'o', 'l', 'd'})) << "removed";
    }
  }
}
