// A failing disk under whole runs: for N = 1, 2, ... until a run completes, the Nth file call (an
// open, read, write, seek, length query or change, flush or rename) fails, once or from then on,
// with a full disk, a refused access (of an open or rename) or a write that lands only half its
// bytes; and, in an update of its own, each other call of the file system in turn (folders made,
// removed and synced, files removed, the questions, the flush passes). After each run:
// the failure reached the user (never a silent success or "update finished" for what failed), the
// package was never written, no plain file is half-written, and the patch archive (once a journal
// the failure left behind is rolled back, as the next run does first) is consistent with its index
// and still holds every file the update did not replace.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "app/ExitCodes.h"
#include "app/FailureTexts.h"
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
  // The failed call answers what the system also answers when nothing failed (no such name, no
  // figure to tell, a removal refused that the code goes on without), so a run may complete in
  // spite of it, and must then have installed the whole update.
  bool mayComplete = false;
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
      if (path.ends_with(".qlp") || path.ends_with(archive::kJournalSuffix)) continue;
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
      package::PatchPackage package(disk_, PackagePath());
      files_.SetWorkingFolder(unpack);
      ::testing::internal::CaptureStderr();
      const int exitCode = app::RunTestMode(package, "patch");
      const std::string shown = ::testing::internal::GetCapturedStderr();
      files_.SetWorkingFolder(root_);
      const bool fired = disk_.Fired();
      disk_.PassThrough();

      CheckPackageUntouched();
      CheckNoHalfWrittenFile(unpack, before, files);
      if (!fired) {
        EXPECT_EQ(exitCode, app::kExitSuccess) << shown;
        EXPECT_EQ(shown, "patch: 解压完毕\n");
        EXPECT_EQ(files_.FilesBelow(unpack), files);
        break;
      }
      EXPECT_EQ(shown.find("解压完毕"), std::string::npos)
          << disk_.FirstFailure() << " failed, yet the unpack says it finished";
      if (exitCode == app::kExitFileError) {
        EXPECT_TRUE(shown.starts_with("patch: ")) << shown;
        EXPECT_EQ(shown.find("cannot "), std::string::npos) << shown << " is not Chinese";
        EXPECT_NE(shown.find("（" + FaultReason(variant.fault) + "）"), std::string::npos) << shown;
      } else {
        // The first file that could not be unpacked, named with the system's reason; or the
        // patch that could not be read.
        EXPECT_EQ(exitCode, app::kExitUpdateFailed) << shown;
        EXPECT_TRUE(shown == "patch: 无法打开更新文件\n" ||
                    (shown.starts_with("patch: ") &&
                     shown.find("（" + FaultReason(variant.fault) + "）\n") != std::string::npos))
            << shown;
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
    archive::ResourceArchive archive(files_);
    ASSERT_TRUE(archive.CreateEmpty(Game() + "Data/Patch0.qlp", 502));
    ASSERT_TRUE(
        archive.OpenForUpdate(Game() + "Data/Patch0.qlp", archive::Journaling::unjournaled));
    for (const auto& [name, bytes] : kept_) {
      ASSERT_TRUE(archive.PlaceFile(name, int32_t(bytes.size())));
      archive.Write(bytes.data(), bytes.size());
    }
    ASSERT_TRUE(archive.CommitIndex());
    archive.Close();
    installedArchive_ = files_.ReadWholeFile(Game() + "Data/Patch0.qlp");
    plainBefore_ = {{"readme.txt", {'o', 'l', 'd'}}};
  }
  // The installation as MakeInstallation made it, and nothing else: whatever a run left behind
  // was judged after that run.
  void RestoreInstallation() {
    files_.RemoveTree(Game());
    files_.MakeFolders(Game() + "Data");
    files_.WriteWholeFile(Game() + "Data/Patch0.qlp", installedArchive_);
    for (const auto& [path, bytes] : plainBefore_)
      files_.WriteWholeFile(Game() + path, bytes);
  }
  std::string Game() const { return At("game/"); }
  // The package of the update: a new file and a grown one for the archive, a plain file.
  void MakeUpdatePackage() { MakePackage(update_); }
  // The same as a package of several releases that also puts a plain file in a folder the
  // installation lacks and removes a plain file of the installation, alone in its folder: the
  // update then makes, removes and looks at names and folders too.
  void MakeReleaseUpdatePackage() {
    update_["Maps/new.map"] = SampleBytes(700, 4);
    removed_ = {"Old/gone.txt"};
    plainBefore_["Old/gone.txt"] = SampleBytes(300, 5);
    std::vector<package_testing::ReleaseRecord> records;
    for (const auto& [path, bytes] : update_)
      records.push_back(package_testing::Whole(path, bytes));
    for (const std::string& path : removed_)
      records.push_back(package_testing::Removal(path));
    package_ = package_testing::ReleasePackageBytes(records, {'s', 't', 'u', 'b'});
    files_.WriteWholeFile(PackagePath(), package_);
  }
  void SweepUpdate(const Variant& variant, int* completedAt);

  std::map<std::string, Bytes> update_ = {
      {"Data/a.dat", SampleBytes(5000, 1)},
      {"Data/grow.dat", SampleBytes(20000, 2)},  // grows: moves behind the others
      {"readme.txt", SampleBytes(100, 3)},
  };
  std::set<std::string> removed_;  // the plain files the update removes

  const std::map<std::string, Bytes> kept_ = {{"Data/keep.dat", SampleBytes(3000, 7)},
                                              {"Data/grow.dat", SampleBytes(100, 8)}};
  Bytes installedArchive_;
  std::map<std::string, Bytes> plainBefore_;
};

// Updates the installation of MakeInstallation with the package of MakeUpdatePackage (or
// MakeReleaseUpdatePackage), the Nth
// call that `variant` counts failing, for N = 1, 2, ... until a run completes without reaching it.
// `completedAt` is set to the N of that run.
void DialogFaultInjection::SweepUpdate(const Variant& variant, int* completedAt) {
  std::map<std::string, Bytes> plainWhole;  // the plain files of the update, whole
  for (const auto& [path, bytes] : update_) {
    if (!path.starts_with("Data/")) plainWhole[path] = bytes;
  }
  const std::map<std::string, Bytes>& files = update_;
  const std::string finished = "\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF";  // 更新完毕

  int& n = *completedAt;
  for (n = 1; n <= kMaxCalls; ++n) {
    SCOPED_TRACE(std::string(variant.name) + " at call " + std::to_string(n));
    RestoreInstallation();
    disk_.written.clear();
    RecordingDialogHost host;
    files_.SetWorkingFolder(Game());
    disk_.Plan({n, variant.calls, variant.fault, variant.persistent});
    {
      app::UpdateDialog dialog(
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
    const archive::RecoveryResult recovered =
        archive::RecoverArchive(files_, Game() + "Data/Patch0.qlp");
    EXPECT_TRUE(recovered == archive::RecoveryResult::nothing ||
                recovered == archive::RecoveryResult::rolledBack ||
                recovered == archive::RecoveryResult::rolledForward ||
                recovered == archive::RecoveryResult::discardedInvalid)
        << "the journal left after " << failure << " cannot be recovered: " << int(recovered);
    CheckNoHalfWrittenFile(Game(), plainBefore_, plainWhole);
    const Bytes archive = files_.ReadWholeFile(Game() + "Data/Patch0.qlp");
    EXPECT_EQ(archive_testing::ArchiveFileProblem(archive), "") << "after " << failure;
    EXPECT_EQ(archive_testing::StoredFile(archive, "Data/keep.dat"), kept_.at("Data/keep.dat"))
        << "a file the update did not touch was lost after " << failure;
    const uint32_t version = archive.size() >= 12 ? uint32_t(archive[8]) | archive[9] << 8 : 0;

    // The update is all there. A removal the system refused leaves its file as it was (checked
    // with the plain files above) and completes the update, by design.
    const auto checkUpdated = [&](bool removalsMayStay) {
      EXPECT_TRUE(host.Lines("box").empty() && host.Lines("stop box").empty());
      EXPECT_TRUE(host.okEnabled);
      EXPECT_EQ(host.infoLine, finished);
      EXPECT_EQ(version, 503u);
      for (const auto& [path, bytes] : files) {
        if (path.starts_with("Data/")) {
          EXPECT_EQ(archive_testing::StoredFile(archive, path), bytes) << path;
        }
      }
      for (const auto& [path, bytes] : plainWhole)
        EXPECT_EQ(files_.ReadWholeFile(Game() + path), bytes) << path;
      for (const std::string& path : removed_) {
        EXPECT_TRUE(removalsMayStay || !files_.Exists(Game() + path)) << path << " was not removed";
      }
    };
    if (!fired) {
      checkUpdated(false);
      break;
    }
    // No box at all: the run went on as if nothing had failed.
    const bool completed = host.Lines("box").empty() && host.Lines("stop box").empty();
    if (completed) {
      EXPECT_TRUE(variant.mayComplete) << failure << " failed, yet the update says it finished";
      checkUpdated(true);
      continue;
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
      // In the player's language around the file's name, the system's reason in brackets (the
      // system's message in the user's language; English here, as POSIX has no other).
      EXPECT_NE(stop[0].find("\xEF\xBC\x88" + FaultReason(variant.fault) + "\xEF\xBC\x89"),
                std::string::npos)
          << stop[0];
      EXPECT_TRUE(stop[0].starts_with("stop box patch: ")) << stop[0];
      EXPECT_EQ(stop[0].find("cannot "), std::string::npos) << stop[0] << " is not Chinese";
      if (!variant.persistent) {  // else the error shown may be a later call's
        EXPECT_NE(stop[0].find("\xEF\xBC\x9A" + app::ShownFile(failedPath) + "\xEF\xBC\x88"),
                  std::string::npos)
            << stop[0] << " does not name " << failedPath;
      }
    } else if (boxes[0] == "box patch: 更新失败，请重新运行更新程序" ||
               boxes[0] == "box patch: 无法写入游戏目录，请关闭客户端或以管理员身份运行更新程序" ||
               boxes[0].starts_with("box patch: 磁盘空间不足，无法写入：") ||
               boxes[0].starts_with("box patch: 系统拒绝访问文件：") ||
               boxes[0].starts_with("box patch: 文件操作失败：") ||
               // The patch unreadable once the update ran (unreadable before: a refusal).
               (boxes[0] == "box patch: 无法打开更新文件" && !host.ended)) {
      EXPECT_TRUE(host.okEnabled);
      EXPECT_NE(host.infoLine, finished) << failure << " failed and the line claims success";
    } else {
      EXPECT_EQ(host.log.back(), "end 2") << boxes[0] << " is no refusal";
    }
    // The installation is the one before, byte for byte, or (a failure past the commit point,
    // shown although nothing is missing) the one after.
    if (version == 502u) {
      EXPECT_EQ(archive, installedArchive_) << failure << " failed and the archive changed";
      for (const auto& [path, bytes] : plainBefore_) {
        EXPECT_EQ(files_.ReadWholeFile(Game() + path), bytes)
            << failure << " failed and the plain file " << path << " changed";
      }
      for (const auto& [path, bytes] : plainWhole) {
        if (plainBefore_.count(path) == 0) {
          EXPECT_FALSE(files_.Exists(Game() + path))
              << failure << " failed and " << path << " came";
        }
      }
    } else {
      // A removal the system refuses stays, by design; what the update writes is all there.
      for (const auto& [path, bytes] : plainWhole) {
        EXPECT_EQ(files_.ReadWholeFile(Game() + path), bytes)
            << failure << " failed after the commit and " << path << " is not the new one";
      }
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
}

TEST_F(DialogFaultInjection, UpdateIntoTheArchive) {
  MakeInstallation();
  MakeUpdatePackage();
  for (const Variant& variant : kVariants) {
    int n = 0;
    SweepUpdate(variant, &n);
    if (HasFatalFailure()) return;
    EXPECT_GT(n, 3) << variant.name << ": the countdown should reach every call of a run";
    EXPECT_LE(n, kMaxCalls) << variant.name << ": no run completed";
  }
}

// The calls of the file system that the sweeps above do not count, each failed in turn: the
// folders made, removed and synced, the questions, the flush passes.
struct EveryCallRow {
  const char* id;  // the row's name in the test's
  Variant variant;
  const char* knownFault = nullptr;  // why the row is skipped for now
};

class DialogFaultInjectionEveryCall : public DialogFaultInjection,
                                      public ::testing::WithParamInterface<EveryCallRow> {};

TEST_P(DialogFaultInjectionEveryCall, UpdateIntoTheArchive) {
  if (GetParam().knownFault) GTEST_SKIP() << GetParam().knownFault;
  const Variant& variant = GetParam().variant;
  MakeInstallation();
  MakeReleaseUpdatePackage();
  int n = 0;
  SweepUpdate(variant, &n);
  EXPECT_LE(n, kMaxCalls) << variant.name << ": no run completed";
}

const EveryCallRow kEveryCallRows[] = {
    {"MakeFolder", {"a folder not made", Fault::noSpace, false, fault_calls::kMakeFolder}},
    {"RemoveFile",
     {"a file not removed", Fault::accessDenied, false, fault_calls::kRemoveFile, true}},
    {"RemoveFolder",
     {"a folder not removed", Fault::accessDenied, false, fault_calls::kRemoveFolder, true}},
    {"SyncFolder", {"a folder sync that fails", Fault::noSpace, false, fault_calls::kSyncFolder}},
    // A staged file is put in place by trying its rename: an Exists that fails once skipped the
    // rename, and the update claimed success with the old file in place and its journal retired.
    {"Exists", {"a file not found", Fault::accessDenied, false, fault_calls::kExists, true}},
    {"KindAt",
     {"a name that cannot be looked at", Fault::accessDenied, false, fault_calls::kKindAt}},
    {"IdentityOf",
     {"an identity not told", Fault::accessDenied, false, fault_calls::kIdentityOf, true}},
    {"FullPathOf",
     {"a full path not told", Fault::accessDenied, false, fault_calls::kFullPathOf, true}},
    {"FreeSpaceOf",
     {"the free space not told", Fault::accessDenied, false, fault_calls::kFreeSpaceOf, true}},
    {"FlushFailed", {"a flush pass that fails", Fault::noSpace, false, fault_calls::kFlushCalls}},
    {"FlushRefused",
     {"a flush pass that cannot open a file", Fault::accessDenied, false,
      fault_calls::kFlushCalls}},
    {"EveryCallFromThenOn",
     {"every call failing from then on", Fault::noSpace, true, fault_calls::kEveryCall, true}},
};
INSTANTIATE_TEST_SUITE_P(, DialogFaultInjectionEveryCall, ::testing::ValuesIn(kEveryCallRows),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
