// A failing disk under whole runs: for N = 1, 2, ... until a run completes, the Nth file call (an
// open, read, write, seek, length query or change, flush or rename) fails, once or from then on,
// with a full disk, a refused access (of an open or rename) or a write that lands only half its
// bytes. After each run:
// the failure reached the user (never a silent success or "update finished" for what failed), the
// package was never written, no plain file is half-written, and the patch archive (once a journal
// the failure left behind is rolled back, as the next run does first) is consistent with its index
// and still holds every file the update did not replace.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "app/ExitCodes.h"
#include "app/TestMode.h"
#include "app/UpdateDialog.h"
#include "app/testing/RecordingDialogHost.h"
#include "archive/ResourceArchive.h"
#include "archive/journal/JournalFormat.h"
#include "archive/journal/JournalRecovery.h"
#include "archive/testing/ArchiveInvariants.h"
#include "package/PatchPackage.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;
using namespace platform::open_flags;
using Lines = std::vector<std::string>;

// Each fault counts down over the calls it can strike: a refused access those that ask for
// access, a short write the writes.
struct Variant {
  const char* name;
  Fault fault;
  bool persistent;
  unsigned calls;
};
const Variant kVariants[] = {
    {"a full disk, once", Fault::noSpace, false, fault_calls::kAll},
    {"access refused, once", Fault::accessDenied, false, fault_calls::kOpen | fault_calls::kRename},
    {"a short write, once", Fault::shortWrite, false, fault_calls::kWrite},
    {"a full disk from then on", Fault::noSpace, true, fault_calls::kAll},
};
// More calls than any run below makes: a countdown that reaches it has found a run that does not
// end.
constexpr int kMaxCalls = 400;

class FaultInjection : public ::testing::Test {
 protected:
  // Stub bytes, then a package of `files`, 502 -> 503.
  void MakePackage(const std::map<std::string, Bytes>& files) {
    package_ = package_testing::PackageBytes(files, {'s', 't', 'u', 'b'});
    files_.WriteWholeFile(PackagePath(), package_);
  }
  std::string PackagePath() const { return At("patch"); }
  std::string At(const std::string& name) const { return root_ + "/" + name; }

  // After every run: the package is as it was and was never opened for writing.
  void CheckPackageUntouched() {
    EXPECT_TRUE(files_.ReadWholeFile(PackagePath()) == package_) << "the package changed";
    EXPECT_EQ(disk_.written.count(PackagePath()), 0u) << "the package was written";
  }

  // Each plain file below `root` is absent, as it was before, or whole; no temporary file is left.
  void CheckNoHalfWrittenFile(const std::string& root, const std::map<std::string, Bytes>& before,
                              const std::map<std::string, Bytes>& whole) {
    for (const auto& [path, bytes] : files_.FilesBelow(root)) {
      // Archives and their journals are checked against their index.
      if (path.ends_with(".qlp") || path.ends_with(kJournalSuffix)) continue;
      const auto old = before.find(path);
      const auto full = whole.find(path);
      const bool known = (old != before.end() && old->second == bytes) ||
                         (full != whole.end() && full->second == bytes);
      EXPECT_TRUE(known) << path << " is half-written or should not be there";
    }
  }

  // The files live in memory; the failing disk passes its calls on to them. Code that works on
  // "./" finds its folder as the memory's working folder.
  const std::string root_ = "/scratch";
  MemoryFileSystem files_;
  FaultInjectionFileSystem disk_{files_};
  Bytes package_;
};

TEST_F(FaultInjection, TestModeUnpack) {
  const std::map<std::string, Bytes> files = {
      {"Data/a.dat", SampleBytes(5000, 1)},
      {"big.bin", SampleBytes(5 << 19, 2)},  // 2.5 MiB: its stream takes several chunks
      {"readme.txt", SampleBytes(100, 3)},
  };
  MakePackage(files);
  const std::string unpack = At("unpack");
  const std::map<std::string, Bytes> before = {{"Data/a.dat", {'o', 'l', 'd'}}};

  for (const Variant& variant : kVariants) {
    int n = 1;
    for (; n <= kMaxCalls; ++n) {
      SCOPED_TRACE(std::string(variant.name) + " at call " + std::to_string(n));
      files_.RemoveTree(unpack);
      for (const auto& [path, bytes] : before)
        files_.WriteWholeFile(unpack + "/" + path, bytes);
      disk_.written.clear();
      disk_.Plan({n, variant.calls, variant.fault, variant.persistent});
      PatchPackage package(disk_, PackagePath());
      files_.SetWorkingFolder(unpack);
      ::testing::internal::CaptureStderr();
      const int exitCode = RunTestMode(package, "patch");
      const std::string shown = ::testing::internal::GetCapturedStderr();
      files_.SetWorkingFolder(root_);
      const bool fired = disk_.Fired();
      disk_.PassThrough();

      CheckPackageUntouched();
      CheckNoHalfWrittenFile(unpack, before, files);
      if (!fired) {
        EXPECT_EQ(exitCode, kExitSuccess) << shown;
        EXPECT_EQ(shown, "patch: 解压完毕\n");
        EXPECT_EQ(files_.FilesBelow(unpack), files);
        break;
      }
      EXPECT_EQ(shown.find("解压完毕"), std::string::npos)
          << disk_.FirstFailure() << " failed, yet the unpack says it finished";
      if (exitCode == kExitFileError) {
        EXPECT_NE(shown.find("patch: cannot "), std::string::npos) << shown;
        EXPECT_NE(shown.find(FaultReason(variant.fault)), std::string::npos) << shown;
      } else {
        EXPECT_EQ(exitCode, kExitUpdateFailed) << shown;
        EXPECT_EQ(shown, "patch: 更新失败，请重新运行更新程序\n");
      }
    }
    EXPECT_GT(n, 3) << variant.name << ": the countdown should reach every call of a run";
    EXPECT_LE(n, kMaxCalls) << variant.name << ": no run completed";
  }
}

class DialogFaultInjection : public FaultInjection {
 protected:
  // The installation: a patch archive at 502 holding two earlier files, and a plain file.
  void MakeInstallation() {
    files_.MakeFolders(Game() + "Data");
    ResourceArchive archive(files_);
    ASSERT_TRUE(archive.CreateEmpty(Game() + "Data/Patch0.qlp", 502));
    ASSERT_TRUE(archive.OpenForUpdate(Game() + "Data/Patch0.qlp", Journaling::unjournaled));
    for (const auto& [name, bytes] : kept_) {
      ASSERT_TRUE(archive.PlaceFile(name, int32_t(bytes.size())));
      archive.Write(bytes.data(), bytes.size());
    }
    ASSERT_TRUE(archive.CommitIndex());
    archive.Close();
    installedArchive_ = files_.ReadWholeFile(Game() + "Data/Patch0.qlp");
    plainBefore_ = {{"readme.txt", {'o', 'l', 'd'}}};
  }
  void RestoreInstallation() {
    files_.WriteWholeFile(Game() + "Data/Patch0.qlp", installedArchive_);
    for (const auto& [path, bytes] : plainBefore_)
      files_.WriteWholeFile(Game() + path, bytes);
  }
  std::string Game() const { return At("game/"); }

  const std::map<std::string, Bytes> kept_ = {{"Data/keep.dat", SampleBytes(3000, 7)},
                                              {"Data/grow.dat", SampleBytes(100, 8)}};
  Bytes installedArchive_;
  std::map<std::string, Bytes> plainBefore_;
};

TEST_F(DialogFaultInjection, UpdateIntoTheArchive) {
  MakeInstallation();
  const std::map<std::string, Bytes> files = {
      {"Data/a.dat", SampleBytes(5000, 1)},
      {"Data/grow.dat", SampleBytes(20000, 2)},  // grows: moves behind the others
      {"readme.txt", SampleBytes(100, 3)},
  };
  MakePackage(files);
  const std::map<std::string, Bytes> plainWhole = {{"readme.txt", files.at("readme.txt")}};
  const std::string finished = "\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF";  // 更新完毕

  for (const Variant& variant : kVariants) {
    int n = 1;
    for (; n <= kMaxCalls; ++n) {
      SCOPED_TRACE(std::string(variant.name) + " at call " + std::to_string(n));
      RestoreInstallation();
      disk_.written.clear();
      RecordingDialogHost host;
      files_.SetWorkingFolder(Game());
      disk_.Plan({n, variant.calls, variant.fault, variant.persistent});
      {
        UpdateDialog dialog(
            host, disk_, PackagePath(), [] { return std::optional<std::string>(); }, false);
        dialog.DispatchInitDialog();
        if (host.startPosted && !host.ended) dialog.DispatchStartUpdate();
      }
      files_.SetWorkingFolder(root_);
      const bool fired = disk_.Fired();
      const std::string failure = disk_.FirstFailure();
      const std::string failedPath = disk_.FirstFailedPath();
      disk_.PassThrough();

      CheckPackageUntouched();
      // A disk that fails to the end keeps the update's journal; the next run rolls it back (or,
      // past the commit, completes it) before anything else, and only then is the archive what a
      // user has.
      const RecoveryResult recovered = RecoverArchive(files_, Game() + "Data/Patch0.qlp");
      EXPECT_TRUE(recovered == RecoveryResult::nothing || recovered == RecoveryResult::rolledBack ||
                  recovered == RecoveryResult::rolledForward ||
                  recovered == RecoveryResult::discardedInvalid)
          << "the journal left after " << failure << " cannot be recovered: " << int(recovered);
      CheckNoHalfWrittenFile(Game(), plainBefore_, plainWhole);
      const Bytes archive = files_.ReadWholeFile(Game() + "Data/Patch0.qlp");
      EXPECT_EQ(archive_testing::ArchiveFileProblem(archive), "") << "after " << failure;
      EXPECT_EQ(archive_testing::StoredFile(archive, "Data/keep.dat"), kept_.at("Data/keep.dat"))
          << "a file the update did not touch was lost after " << failure;
      const uint32_t version = archive.size() >= 12 ? uint32_t(archive[8]) | archive[9] << 8 : 0;

      if (!fired) {
        EXPECT_TRUE(host.Lines("box").empty() && host.Lines("stop box").empty());
        EXPECT_TRUE(host.okEnabled);
        EXPECT_EQ(host.infoLine, finished);
        EXPECT_EQ(version, 503u);
        for (const auto& [path, bytes] : files) {
          if (path.starts_with("Data/")) {
            EXPECT_EQ(archive_testing::StoredFile(archive, path), bytes) << path;
          }
        }
        EXPECT_EQ(files_.ReadWholeFile(Game() + "readme.txt"), files.at("readme.txt"));
        break;
      }
      // The failure shows: a stop box naming the file (OK stays disabled, the dialog open), the
      // "update failed" box or, when the patch archive cannot be opened for the update, the box
      // that says the installation cannot be written, or a refusal that closes the dialog.
      const Lines stop = host.Lines("stop box");
      const Lines boxes = host.Lines("box");
      ASSERT_EQ(stop.size() + boxes.size(), 1u)
          << failure << " failed and the user saw no one box about it";
      if (!stop.empty()) {
        EXPECT_FALSE(host.okEnabled) << stop[0];
        EXPECT_FALSE(host.ended) << "the dialog stays open until it is closed";
        EXPECT_NE(stop[0].find(FaultReason(variant.fault)), std::string::npos) << stop[0];
        EXPECT_TRUE(stop[0].starts_with("stop box patch: cannot ")) << stop[0];
        if (!variant.persistent) {  // else the error shown may be a later call's
          EXPECT_NE(stop[0].find(" " + failedPath + ": "), std::string::npos)
              << stop[0] << " does not name " << failedPath;
        }
      } else if (boxes[0] == "box patch: 更新失败，请重新运行更新程序" ||
                 boxes[0] ==
                     "box patch: 无法写入游戏目录，请关闭客户端或以管理员身份运行更新程序") {
        EXPECT_TRUE(host.okEnabled);
        EXPECT_NE(host.infoLine, finished) << failure << " failed and the line claims success";
      } else {
        EXPECT_EQ(host.log.back(), "end 2") << boxes[0] << " is no refusal";
      }
      // The installation is the one before, byte for byte, or (a failure past the commit point,
      // shown although nothing is missing) the one after.
      if (version == 502u) {
        EXPECT_EQ(archive, installedArchive_) << failure << " failed and the archive changed";
        EXPECT_EQ(files_.ReadWholeFile(Game() + "readme.txt"), plainBefore_.at("readme.txt"))
            << failure << " failed and the plain file changed";
      } else {
        EXPECT_EQ(files_.ReadWholeFile(Game() + "readme.txt"), files.at("readme.txt"))
            << failure << " failed after the commit and the plain file is not the new one";
      }
      if (version == 503u) {
        for (const auto& [path, bytes] : files) {
          if (path.starts_with("Data/")) {
            EXPECT_EQ(archive_testing::StoredFile(archive, path), bytes)
                << failure << " failed, yet the archive claims the new version without " << path;
          }
        }
      }
      EXPECT_TRUE(!host.okEnabled || !boxes.empty()) << "a silent success";
    }
    EXPECT_GT(n, 3) << variant.name << ": the countdown should reach every call of a run";
    EXPECT_LE(n, kMaxCalls) << variant.name << ": no run completed";
  }
}

}  // namespace
