// qlp add stopped at any moment leaves the archive as it was before or as it is after.
//
// The add (a file replaced in place, one grown, one new, and a new data version) runs over a file
// system in memory that dies right after its k-th change, for every k until the add finishes:
// from then on it changes nothing, as if the process had been killed there; once as a plain
// kill, once as a power loss that also loses every write no flush made durable. After each kill,
// the recovery that the next qlp command or updater run does first must give back exactly the
// archive from before (or, past the commit, exactly the one from after).
#include <gtest/gtest.h>

#include <sstream>

#include "archive/journal/JournalFormat.h"
#include "archive/journal/JournalRecovery.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/TestFiles.h"
#include "tools/qlp/QlpCommands.h"

namespace {

using archive_testing::kData;
using testing_support::Bytes;
using testing_support::CrashFileSystem;
using testing_support::RunEnd;
using testing_support::RunUntilKilled;
using testing_support::SampleBytes;

class QlpAddCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = archive_testing::MakeArchive(
        {{"Data/a", kData, 3000}, {"Data/b", kData + 3000, 5000}, {"Data/c", kData + 8000, 2000}});
    files_.WriteWholeFile(At("a"), SampleBytes(3000, 11));
    files_.WriteWholeFile(At("b"), SampleBytes(9000, 12));
    files_.WriteWholeFile(At("new"), SampleBytes(4000, 13));
    files_.WriteWholeFile(Archive(), before_);
    ASSERT_EQ(Add(files_), qlp::kDone);
    after_ = files_.ReadWholeFile(Archive());
    ASSERT_NE(after_, before_);
  }

  std::string At(const std::string& name) const { return "/work/" + name; }
  std::string Archive() const { return At("A.qlp"); }

  int Add(platform::FileSystem& files) {
    std::ostringstream out, err;
    qlp::Console console{files, out, err};
    return qlp::AddCommand({Archive(), "--version", "9", "Data/a=" + At("a"), "Data/b=" + At("b"),
                            "Data/new=" + At("new")},
                           console);
  }

  testing_support::MemoryFileSystem files_;
  Bytes before_;
  Bytes after_;
};

TEST_F(QlpAddCrashTest, AKilledAddIsRecoveredToBeforeOrAfter) {
  for (CrashFileSystem::Loss loss :
       {CrashFileSystem::Loss::none, CrashFileSystem::Loss::unflushedWrites}) {
    int k = 1;
    for (; k < 1000; ++k) {
      const std::string when =
          std::string(loss == CrashFileSystem::Loss::none ? "killed"
                                                          : "killed, unflushed writes lost") +
          " after change " + std::to_string(k);
      files_.WriteWholeFile(Archive(), before_);
      CrashFileSystem files(k, loss, CrashFileSystem::Ending::throwKilled, files_);
      const RunEnd end = RunUntilKilled(files, [&] { return Add(files); });
      if (!end.killed) {
        EXPECT_EQ(end.exitCode, qlp::kDone) << when;
        EXPECT_TRUE(files_.ReadWholeFile(Archive()) == after_) << when;
        break;
      }
      const archive::RecoveryResult recovered = archive::RecoverArchive(files_, Archive());
      EXPECT_NE(recovered, archive::RecoveryResult::damaged) << when;
      EXPECT_NE(recovered, archive::RecoveryResult::inUse) << when;
      EXPECT_FALSE(files_.Exists(Archive() + archive::kJournalSuffix)) << when;
      const Bytes now = files_.ReadWholeFile(Archive());
      EXPECT_TRUE(now == before_ || now == after_)
          << when << ": the archive is neither as before nor as after";
      if (HasFailure()) return;
    }
    EXPECT_GT(k, 10) << "the add should take many changes";
  }
}

}  // namespace
