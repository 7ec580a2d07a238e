// qlp add stopped at any moment leaves the archive as it was before or as it is after.
//
// The add (a file replaced in place, one grown, one new, and a new data version) runs in-process
// in a forked child over a file system that kills the child right after its k-th change, for
// every k until the add finishes; once as a plain kill, once as a power loss that also loses
// every write no flush made durable. After each kill, the recovery that the next qlp command or
// updater run does first must give back exactly the archive from before (or, past the commit,
// exactly the one from after).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <sstream>

#include "archive/journal/ArchiveJournal.h"
#include "archive/tests/ArchiveTestFiles.h"
#include "archive/tests/CrashFileSystem.h"
#include "platform/testing/TestFiles.h"
#include "tools/qlp/QlpCommands.h"

namespace {

using archive_testing::kData;
using journal_testing::CrashFileSystem;
using testing_support::Bytes;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::SampleBytes;
using testing_support::WriteWholeFile;

// Runs `body` in a forked child; true when the child was killed, false when it exited (with its
// exit code in `exitCode`).
bool KilledInChild(const std::function<int()>& body, int& exitCode) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class QlpAddCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = archive_testing::MakeArchive(
        {{"Data/a", kData, 3000}, {"Data/b", kData + 3000, 5000}, {"Data/c", kData + 8000, 2000}});
    WriteWholeFile(dir_ / "a", SampleBytes(3000, 11));
    WriteWholeFile(dir_ / "b", SampleBytes(9000, 12));
    WriteWholeFile(dir_ / "new", SampleBytes(4000, 13));
    WriteWholeFile(Archive(), before_);
    ASSERT_EQ(Add(platform::SystemFileSystem()), qlp::kDone);
    after_ = ReadWholeFile(Archive());
    ASSERT_NE(after_, before_);
  }

  std::string Archive() const { return dir_ / "A.qlp"; }

  int Add(platform::FileSystem& files) {
    std::ostringstream out, err;
    qlp::Console console{files, out, err};
    return qlp::AddCommand({Archive(), "--version", "9", "Data/a=" + dir_ / "a",
                            "Data/b=" + dir_ / "b", "Data/new=" + dir_ / "new"},
                           console);
  }

  testing_support::ScratchFolder dir_;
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
      WriteWholeFile(Archive(), before_);
      int exitCode = -1;
      const bool killed = KilledInChild(
          [&] {
            CrashFileSystem files(k, loss);
            return Add(files);
          },
          exitCode);
      if (!killed) {
        EXPECT_EQ(exitCode, qlp::kDone) << when;
        EXPECT_TRUE(ReadWholeFile(Archive()) == after_) << when;
        break;
      }
      const RecoveryResult recovered = RecoverArchive(platform::SystemFileSystem(), Archive());
      EXPECT_NE(recovered, RecoveryResult::damaged) << when;
      EXPECT_NE(recovered, RecoveryResult::inUse) << when;
      EXPECT_FALSE(PathExists(Archive() + kJournalSuffix)) << when;
      const Bytes now = ReadWholeFile(Archive());
      EXPECT_TRUE(now == before_ || now == after_)
          << when << ": the archive is neither as before nor as after";
      if (HasFailure()) return;
    }
    EXPECT_GT(k, 10) << "the add should take many changes";
  }
}

}  // namespace
