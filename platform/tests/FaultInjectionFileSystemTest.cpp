// The fault-injecting file system fails exactly the call it was told to, the way the system fails
// it. (Its pass-through mode runs the file contract suite.)
#include <gtest/gtest.h>

#include <string>

#include "platform/File.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;
using namespace platform::open_flags;
namespace calls = testing_support::fault_calls;

// Plans a fault, makes a few calls through platform::File or the file system itself, and checks
// which call failed, what the error said and what was left on disk. A plan counts from 1 and only
// the kinds of call it names; a new plan starts the count again. Files are set up and checked with
// the helpers of TestFiles.h, not through the file system under test, so that these accesses use
// up no planned call.
constexpr uint32_t kCreate = modeCreate | modeWrite | shareDenyNone;
constexpr uint32_t kRead = modeRead | shareDenyNone;
constexpr uint32_t kCreateRW = modeCreate | modeReadWrite | shareDenyNone;

// Each test gets a folder of its own and a file system with nothing planned yet.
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
  // The calls come in the order open, write, seek, read, length. "From the third call on" thus
  // gives "--srl"; a plan that counts only reads and lengths passes over the first three and gives
  // "---rl".
  for (const Case& c : cases) {
    fs_.Plan(c.plan);
    std::string got;
    platform::File file(fs_);
    // A failed open answers false, while the other calls throw, so it is recorded apart from them.
    got += file.Open(At("f"), kCreateRW) ? '-' : 'o';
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
    if (!file.IsOpen()) {
      // The remaining calls need an open file. This works because the one row that fails the open
      // fails it once.
      ASSERT_TRUE(file.Open(At("f"), kCreateRW)) << c.name;
    }
    attempt('w', [&] { file.Write("abc", 3); });
    attempt('s', [&] { file.Seek(0, platform::SeekFrom::begin); });
    char buffer[4];
    attempt('r', [&] { file.Read(buffer, sizeof buffer); });
    attempt('l', [&] { file.GetLength(); });
    EXPECT_EQ(got, c.expected) << c.name;
    // The row that waits for a second write never fires, as each row writes once.
    EXPECT_EQ(fs_.Fired(), c.expected != "-----") << c.name;
  }
}

TEST_F(FaultInjectionTest, FailedOpenAnswersNullAndTouchesNothing) {
  fs_.Plan({1, calls::kOpen, Fault::accessDenied});
  platform::File file(fs_);
  EXPECT_FALSE(file.Open(At("new"), kCreate));
  EXPECT_FALSE(PathExists(At("new"))) << "a refused creation made the file";
  EXPECT_EQ(fs_.FirstFailure(), "open " + At("new"));
  EXPECT_TRUE(file.Open(At("new"), kCreate)) << "the fault was planned once";
}

TEST_F(FaultInjectionTest, ShortWriteKeepsTheWholeSectorsOfTheFirstHalfThenReportsAFullDisk) {
  const Bytes data = SampleBytes(2100, 1);
  for (std::size_t length : {std::size_t{2100}, std::size_t{1000}}) {
    fs_.Plan({1, calls::kWrite, Fault::shortWrite});
    platform::File file(fs_);
    // Creating empties what the round before left, so the bytes found below are from this round.
    ASSERT_TRUE(file.Open(At("f"), kCreate));
    try {
      file.Write(data.data(), length);
      FAIL() << "the short write must throw";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + At("f") + ": No space left on device");
    }
    file.Close();
    // Half of 2100 is 1050, which holds two whole sectors of 512, so 1024 bytes land. Half of 1000
    // is 500, less than one sector, so none do.
    const std::size_t landed = length == 2100 ? 1024 : 0;
    EXPECT_EQ(ReadWholeFile(At("f")), Bytes(data.begin(), data.begin() + landed)) << length;
  }
}

TEST_F(FaultInjectionTest, AccessDeniedCarriesTheSystemsReasonAndRenamesCanFail) {
  WriteWholeFile(At("a"), "a");
  fs_.Plan({2, calls::kRead | calls::kRename, Fault::accessDenied});
  platform::File file(fs_);
  // The plan counts reads and renames only, so this open does not use up a call.
  ASSERT_TRUE(file.Open(At("a"), kRead));
  char c;
  EXPECT_EQ(file.Read(&c, 1), 1u);
  EXPECT_FALSE(fs_.Rename(At("a"), At("b"))) << "the second counted call";
  EXPECT_TRUE(PathExists(At("a")));
  // The count starts anew, so the very next read fails.
  fs_.Plan({1, calls::kRead, Fault::accessDenied});
  try {
    file.Read(&c, 1);
    FAIL() << "the read must throw";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.reason(), FaultReason(Fault::accessDenied));
    EXPECT_EQ(e.reason(), "Permission denied");
  }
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
  // The largest read is the size asked for, 8, while bytesRead counts the 5 bytes that came.
  EXPECT_EQ(fs_.largestRead, sizeof buffer);
  EXPECT_EQ(fs_.largestWrite, 5u);
}

}  // namespace
