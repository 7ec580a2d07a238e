// The update driver against a recording substitute of its window: the order of boxes and steps,
// the information line, the OK button, launcher mode, and file errors escaping a handler.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "app/UpdateDialog.h"
#include "app/testing/RecordingDialogHost.h"
#include "archive/ResourceArchive.h"
#include "package/PackageWriter.h"
#include "package/delta/DeltaEncoder.h"
#include "package/testing/PackageBytes.h"
#include "platform/File.h"
#include "platform/FileFailure.h"
#include "platform/FileSystemWrapper.h"
#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;
using namespace platform::open_flags;
using Lines = std::vector<std::string>;

const std::string kGameFolderNotFound =
    "box patch: 没有找到游戏目录,请把更新程序放在游戏安装目录下";

class UpdateDriver : public ::testing::Test {
 protected:
  // The installation is searched from the working folder: the game folder, in memory.
  void SetUp() override {
    files_.MakeFolders(At("game/sub"));
    files_.SetWorkingFolder(At("game"));
  }

  std::string At(const std::string& name) const { return root_ + "/" + name; }

  void MakeArchive(const std::string& path, uint32_t version) {
    ASSERT_TRUE(files_.MakeFolders(path.substr(0, path.rfind('/'))));
    archive::ResourceArchive archive(files_);
    ASSERT_TRUE(archive.CreateEmpty(path, version));
  }

  void MakePackage(const std::map<std::string, Bytes>& files, uint32_t newVersion = 503,
                   uint32_t minVersion = 502) {
    files_.WriteWholeFile(At("patch"), package_testing::PackageBytes(files, {'s', 't', 'u', 'b'}, 9,
                                                                     newVersion, minVersion));
  }

  std::unique_ptr<app::UpdateDialog> Dialog(bool launcherMode = false) {
    return Dialog(launcherMode, files_);
  }
  std::unique_ptr<app::UpdateDialog> Dialog(bool launcherMode, platform::FileSystem& files) {
    return std::make_unique<app::UpdateDialog>(
        host_, files, At("patch"), [this] { return setting_; }, launcherMode);
  }

  // What a modal loop does: initialise, then deliver the posted start message.
  void RunDialog(app::UpdateDialog& dialog) {
    dialog.DispatchInitDialog();
    if (host_.startPosted && !host_.ended) dialog.DispatchStartUpdate();
  }

  const std::string root_ = "/scratch";
  MemoryFileSystem files_;
  RecordingDialogHost host_;
  std::optional<std::string> setting_;
};

TEST_F(UpdateDriver, AnUpdateShowsEachFileThenEnablesOkAfterApply) {
  MakeArchive("Data/Data.qlp", 502);
  MakePackage({{"Data/Item/Item.dat", SampleBytes(288658, 1)}, {"readme.txt", SampleBytes(10, 2)}});
  auto dialog = Dialog();
  dialog->DispatchInitDialog();
  EXPECT_EQ(host_.log,
            Lines({"info ", "icons", "ok disabled", "progress hidden", "start posted", "info "}));
  EXPECT_TRUE(files_.Exists("Data/Patch0.qlp")) << "the patch archive is made before the update";

  dialog->DispatchStartUpdate();
  EXPECT_EQ(host_.Lines("info "),
            Lines({"info ", "info ", "info 处理文件 Item.dat", "info 更新完毕",
                   "info 处理文件 readme.txt", "info 更新完毕"}));
  EXPECT_EQ(host_.log.back(), "ok enabled") << "OK comes only after Apply has returned";
  EXPECT_TRUE(host_.Lines("box").empty());
  EXPECT_TRUE(host_.Lines("end").empty()) << "the dialog waits for OK";
  EXPECT_GT(host_.pumps, 0) << "the callback drains waiting messages";
  EXPECT_TRUE(dialog->updateRan());
  EXPECT_FALSE(dialog->updateFailed());

  archive::ResourceArchive archive(files_);
  ASSERT_TRUE(archive.ReadHeader("Data/Patch0.qlp"));
  EXPECT_EQ(archive.header.version, 503u);
  EXPECT_EQ(files_.ReadWholeFile("readme.txt"), SampleBytes(10, 2));

  dialog->OnOK();
  EXPECT_EQ(host_.log.back(), "end 1");
}

// Opens of the patch archive itself are refused as a program holding it makes them refused (after
// the wait for it to let go); every other call goes through.
class HeldPatchArchive final : public platform::FileSystemWrapper {
 public:
  explicit HeldPatchArchive(platform::FileSystem& base) : FileSystemWrapper(base) {}
  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override {
    if (path.ends_with("Patch0.qlp")) {
      platform::SetLastFileFailure(
          {"open", path, "the file is held", "", platform::FailureKind::held, 32});
      return nullptr;
    }
    return FileSystemWrapper::Open(path, flags);
  }
};

// A patch archive that another program holds is never taken for a missing one: an empty archive
// made in its place would lose every file the earlier updates stored in it. The player is told
// that the file is held, and nothing is written.
TEST_F(UpdateDriver, APatchArchiveHeldByAnotherProgramIsNeverReplacedByAnEmptyOne) {
  MakeArchive("Data/Data.qlp", 502);
  MakeArchive("Data/Patch0.qlp", 502);
  const Bytes archive = files_.ReadWholeFile("Data/Patch0.qlp");
  MakePackage({{"Data/a.dat", SampleBytes(100, 1)}});
  HeldPatchArchive held(files_);
  auto dialog = Dialog(/*launcherMode=*/false, held);
  RunDialog(*dialog);
  EXPECT_EQ(
      host_.Lines("box"),
      Lines({"box patch: 文件正被其他程序使用：Data/Patch0.qlp（无法得知是哪个程序在使用它）"}));
  EXPECT_EQ(files_.ReadWholeFile("Data/Patch0.qlp"), archive);
  EXPECT_FALSE(files_.Exists("Data/Patch0.qlp.creating"));
  EXPECT_FALSE(dialog->updateRan());
}

// A folder the system will not make is told with the system's reason for that refusal, not the
// "no such folder" of the file that would have gone into it.
TEST_F(UpdateDriver, AFolderTheSystemWillNotMakeIsToldWithItsOwnReason) {
  MakeArchive("Data/Patch0.qlp", 502);
  MakePackage({{"Docs/new/deep/file.txt", SampleBytes(100, 1)}});
  testing_support::FaultInjectionFileSystem refusing(files_);
  refusing.Plan({.failAt = 1,
                 .calls = testing_support::fault_calls::kMakeFolder,
                 .fault = testing_support::Fault::accessDenied,
                 .persistent = true});
  auto dialog = Dialog(/*launcherMode=*/false, refusing);
  RunDialog(*dialog);
  EXPECT_EQ(host_.Lines("box"),
            Lines({"box patch: 系统拒绝访问文件：Docs/new/deep/file.txt（Permission denied）"}));
  EXPECT_FALSE(files_.Exists("Docs/new"));
}

// A setting's folder too long for any file in it to be opened: no client check can tell, and the
// player is told the path is too long, not to close a client that may not exist.
TEST_F(UpdateDriver, ASettingsFolderTooLongToOpenIsToldAsSuch) {
  setting_ = At(std::string(250, 'x'));
  MakePackage({{"Data/a.dat", SampleBytes(100, 1)}});
  files_.SetWorkingFolder(At("elsewhere"));
  files_.MakeFolders(At("elsewhere"));
  auto dialog = Dialog();
  RunDialog(*dialog);
  EXPECT_EQ(host_.Lines("box"),
            Lines({"box patch: 路径过长，请把游戏安装到较短的路径下：Client.exe"}));
}

TEST_F(UpdateDriver, LauncherModeEndsTheProcessRightAfterApplyWithoutEnablingOk) {
  MakeArchive("Data/Data.qlp", 502);
  MakePackage({{"Data/a.dat", SampleBytes(100, 1)}});
  auto dialog = Dialog(/*launcherMode=*/true);
  RunDialog(*dialog);
  Lines tail(host_.log.end() - 2, host_.log.end());
  EXPECT_EQ(tail, Lines({"end 1", "exit 43981"}));
  EXPECT_TRUE(host_.Lines("ok enabled").empty());
}

TEST_F(UpdateDriver, AFileErrorDuringTheUpdateIsShownAndNeitherOkNorTheLauncherExitFollows) {
  MakeArchive("Data/Patch0.qlp", 502);
  MakePackage({{"Data/a.dat", SampleBytes(100, 1)}, {"b.txt", SampleBytes(100, 2)}});
  FullDiskFileSystem disk(/*fullAt=*/1, files_);
  auto dialog = Dialog(/*launcherMode=*/true, disk);
  RunDialog(*dialog);
  ASSERT_EQ(host_.Lines("stop box").size(), 1u);
  EXPECT_NE(host_.Lines("stop box")[0].find("No space left on device"), std::string::npos);
  EXPECT_TRUE(host_.Lines("exit").empty());
  EXPECT_TRUE(host_.Lines("ok enabled").empty());
  EXPECT_TRUE(host_.Lines("end").empty()) << "the dialog stays open until it is closed";
  EXPECT_TRUE(dialog->fileErrorShown());
}

TEST_F(UpdateDriver, AFailedEntryIsReportedAndTheDialogGoesOnAsAfterSuccess) {
  MakeArchive("Data/Patch0.qlp", 502);
  MakePackage({{"Data/a.dat", SampleBytes(100, 1)}, {"blocked/b.txt", SampleBytes(100, 2)}});
  files_.MakeFolders("blocked/b.txt");  // a folder in the way of the file
  auto dialog = Dialog();
  RunDialog(*dialog);
  EXPECT_EQ(host_.Lines("box"),
            Lines({"box patch: 文件操作失败：blocked/b.txt（Is a directory）"}));
  EXPECT_EQ(host_.infoLine, "\xB4\xA6\xC0\xED\xCE\xC4\xBC\xFE b.txt")
      << "the line keeps the failed entry's name";
  EXPECT_EQ(host_.log.back(), "ok enabled");
  EXPECT_TRUE(dialog->updateFailed());
}

// A package that passes the check but cannot land in this archive (its index is one name short
// of full, the package brings two new names) is named as invalid, and nothing of it stays.
TEST_F(UpdateDriver, APackageThatCannotLandInTheArchiveIsShownAsInvalidAndChangesNothing) {
  MakeArchive("Data/Patch0.qlp", 502);
  {
    archive::ResourceArchive nearlyFull(files_);
    ASSERT_TRUE(nearlyFull.OpenForUpdate("Data/Patch0.qlp", archive::Journaling::unjournaled));
    for (int i = 0; i < 16383; ++i)
      ASSERT_TRUE(nearlyFull.PlaceFile("Data/f" + std::to_string(i), 0));
    ASSERT_TRUE(nearlyFull.CommitIndex());
  }
  const Bytes archive = files_.ReadWholeFile("Data/Patch0.qlp");
  MakePackage({{"Data/new1.dat", SampleBytes(100, 1)},
               {"Data/new2.dat", SampleBytes(100, 2)},
               {"b.txt", SampleBytes(100, 3)}});
  auto dialog = Dialog();
  RunDialog(*dialog);
  EXPECT_EQ(host_.Lines("box"), Lines({"box patch: 无效的更新文件"}));
  EXPECT_EQ(host_.log.back(), "ok enabled");
  EXPECT_TRUE(dialog->updateFailed());
  EXPECT_EQ(files_.ReadWholeFile("Data/Patch0.qlp"), archive);
  EXPECT_FALSE(files_.Exists("b.txt"));
}

// A delta whose base is not in the installation (here: the patch archive has no Data/a.dat, and
// there is no base archive) names the file, and nothing of the update stays.
TEST_F(UpdateDriver, ADeltaWhoseBaseIsMissingNamesTheFileAndChangesNothing) {
  MakeArchive("Data/Patch0.qlp", 502);
  const Bytes archive = files_.ReadWholeFile("Data/Patch0.qlp");
  {
    platform::File out(files_);
    ASSERT_TRUE(out.Open(At("patch"), modeCreate | modeWrite));
    out.Write("stub", 4);
    package::PackageWriter writer(out);
    writer.AddBytes("b.txt", "b", 1);
    const Bytes base(10, 'a'), result(12, 'b');
    package::DeltaRecord delta;
    delta.method = package::EntryMethod::zstdDelta;
    delta.baseSize = 10;
    delta.baseHash = package::Sha256::Of(base.data(), base.size());
    delta.resultHash = package::Sha256::Of(result.data(), result.size());
    const Bytes frame = mkpatch::MakeDelta(base, result, 3, 1);
    writer.AddDelta("Data/a.dat", frame.data(), frame.size(), 12, delta);
    writer.Finish(503, 502);
  }
  auto dialog = Dialog();
  RunDialog(*dialog);
  EXPECT_EQ(host_.Lines("box"),
            Lines({"box patch: 游戏文件与本次更新不符，请重新安装游戏：Data/a.dat"}));
  EXPECT_EQ(host_.log.back(), "ok enabled");
  EXPECT_TRUE(dialog->updateFailed());
  EXPECT_EQ(files_.ReadWholeFile("Data/Patch0.qlp"), archive);
  EXPECT_FALSE(files_.Exists("b.txt"));
}

// The failure box comes after the last file and before the dialog goes on: to OK in the normal
// mode, to OK and the launcher's exit code in launcher mode.
TEST_F(UpdateDriver, AFailedUpdateShowsItsBoxBeforeOkOrTheLauncherExit) {
  struct Case {
    const char* name;
    bool launcherMode;
    Lines tail;
  } cases[] = {
      {"normal mode",
       false,
       {"info 处理文件 b.txt", "box patch: 文件操作失败：blocked/b.txt（Is a directory）",
        "ok enabled"}},
      {"launcher mode",
       true,
       {"info 处理文件 b.txt", "box patch: 文件操作失败：blocked/b.txt（Is a directory）", "end 1",
        "exit 43981"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.RemoveTree("Data");
    files_.RemoveTree("blocked");
    host_ = RecordingDialogHost();
    MakeArchive("Data/Patch0.qlp", 502);
    MakePackage({{"Data/a.dat", SampleBytes(100, 1)}, {"blocked/b.txt", SampleBytes(100, 2)}});
    files_.MakeFolders("blocked/b.txt");  // a folder in the way of the file
    auto dialog = Dialog(c.launcherMode);
    RunDialog(*dialog);
    ASSERT_GE(host_.log.size(), c.tail.size());
    EXPECT_EQ(Lines(host_.log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), host_.log.end()),
              c.tail);
    EXPECT_EQ(host_.Lines("ok enabled").size(), c.launcherMode ? 0u : 1u);
  }
}

// A damaged package is refused with the invalid-package box and the installation as it was, no
// journal left: whether the damage lies in a stream (the last one), found by the update's own
// inflate after the entries before it were written and then rolled back, or in a name the update
// must not write (a plain file under a staging name), refused before the update begins.
TEST_F(UpdateDriver, ADamagedPackageChangesNothing) {
  struct Case {
    const char* name;
    std::map<std::string, Bytes> files;
    bool damageLastStream;  // else the update does not begin
  } cases[] = {
      {"the last entry's stream damaged",
       {{"Data/a.dat", SampleBytes(100, 1)},
        {"b.txt", SampleBytes(100, 2)},
        {"Data/z.dat", SampleBytes(300000, 3)}},
       true},
      {"a file under a staging name",
       {{"Data/a.dat", SampleBytes(100, 1)}, {"notes.updating", SampleBytes(100, 2)}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.RemoveTree(At("game/Data"));
    host_ = RecordingDialogHost();
    MakeArchive("Data/Patch0.qlp", 502);
    files_.WriteWholeFile("b.txt", "old");
    MakePackage(c.files);
    if (c.damageLastStream) {
      package::PatchPackage package(files_, At("patch"));
      ASSERT_EQ(package.LoadDirectory(At("patch")), package::kResultLoaded);
      Bytes bytes = files_.ReadWholeFile(At("patch"));
      const package::PackageEntry& last = package.entries().back();
      bytes[last.dataOffset + last.packedSize / 2] ^= 0x55;
      files_.WriteWholeFile(At("patch"), bytes);
    }
    const std::map<std::string, Bytes> before = files_.FilesBelow(At("game"));
    auto dialog = Dialog();
    RunDialog(*dialog);
    EXPECT_EQ(host_.Lines("box"), Lines({"box patch: 无效的更新文件"}));
    EXPECT_EQ(host_.log.back(), "end 2");
    EXPECT_FALSE(dialog->updateRan());
    EXPECT_FALSE(dialog->updateFailed());
    EXPECT_EQ(host_.Lines("info 处理文件").empty(), !c.damageLastStream);
    EXPECT_TRUE(files_.FilesBelow(At("game")) == before) << "the refused update left a trace";
  }
}

TEST_F(UpdateDriver, RefusalsShowTheirBoxThenCancel) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Lines boxes;
  };
  const std::string gameFolder = At("game");
  const std::string elsewhere = At("elsewhere");
  const Case cases[] = {
      {"nothing anywhere, no setting", [] {}, {kGameFolderNotFound}},
      {"setting folder without archives, client missing",
       [&] { setting_ = elsewhere; },
       {"box patch: 请先关闭客户端再更新"}},
      {"setting folder without archives, client there",
       [&] {
         setting_ = elsewhere;
         files_.WriteWholeFile(elsewhere + "/Client.exe", "MZ");
       },
       {"box Notice: 文件丢失，请重新安装", kGameFolderNotFound}},
      {"installed version below the range",
       [&] {
         MakeArchive("Data/Patch0.qlp", 501);
         MakePackage({{"a", {1}}});
       },
       {"box patch: 更新文件版本不正确"}},
      {"installed version already the new one",
       [&] {
         MakeArchive("Data/Patch0.qlp", 503);
         MakePackage({{"a", {1}}});
       },
       {"box patch: 更新文件版本不正确"}},
      {"no package behind the program",
       [&] {
         MakeArchive("Data/Patch0.qlp", 502);
         files_.WriteWholeFile(At("patch"), "just a program");
       },
       {"box patch: 无效的更新文件"}},
      // The patch cannot open itself (on Windows: a folder name the ANSI code page cannot
      // spell); it has read no versions, so it cannot say that they do not fit.
      {"a patch that cannot be opened",
       [&] {
         MakeArchive("Data/Patch0.qlp", 502);
         files_.RemoveFile(At("patch"));
       },
       {"box patch: 无法打开更新文件"}},
      // A disk too full for what the update adds: both figures in MB, what is needed rounded up
      // and what is free rounded down.
      {"a disk too full for the update",
       [&] {
         MakeArchive("Data/Patch0.qlp", 502);
         MakePackage({{"readme.txt", SampleBytes(3 * 1024 * 1024, 1)}});
         files_.SetFreeSpace(2 * 1024 * 1024 + 1000);
       },
       {"box patch: 磁盘空间不足：本次更新需要 6 MB，游戏所在磁盘只有 2 MB 可用"}},
  };
  for (const Case& c : cases) {
    files_.SetFreeSpace(std::nullopt);
    files_.RemoveTree(gameFolder + "/Data");
    files_.RemoveTree(elsewhere);
    files_.MakeFolders(elsewhere);
    files_.WriteWholeFile(At("patch"), "a program without a package");
    setting_.reset();
    host_ = RecordingDialogHost();
    c.prepare();
    auto dialog = Dialog();
    RunDialog(*dialog);
    EXPECT_EQ(host_.Lines("box"), c.boxes) << c.name;
    EXPECT_EQ(host_.log.back(), "end 2") << c.name;
    EXPECT_FALSE(dialog->updateRan()) << c.name;
  }
}

TEST_F(UpdateDriver, AVanishedInstallationIsReportedBeforeAnInvalidPackage) {
  MakeArchive("Data/Patch0.qlp", 502);
  files_.WriteWholeFile(At("patch"), "no package here");
  auto dialog = Dialog();
  dialog->DispatchInitDialog();
  files_.RemoveTree("Data");
  dialog->DispatchStartUpdate();
  EXPECT_EQ(host_.Lines("box"), Lines({"box patch: 没有找到安装目录"}));
}

TEST_F(UpdateDriver, TheInstallationIsFoundInTheParentFolderAndThroughTheSetting) {
  MakeArchive("Data/Data.qlp", 502);
  files_.SetWorkingFolder("sub");
  auto dialog = Dialog();
  ASSERT_TRUE(dialog->LocateInstallation());
  EXPECT_EQ(dialog->installPath(), "../");
  EXPECT_TRUE(files_.Exists("../Data/Patch0.qlp"));

  files_.SetWorkingFolder(root_);
  setting_ = At("game");
  ASSERT_TRUE(dialog->LocateInstallation());
  EXPECT_EQ(dialog->installPath(), At("game"));
}

}  // namespace
