// The updater end to end under Wine: real patches, the real dialog and real message boxes, each
// box read and answered like a user would, every result checked on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "app/testing/ReleaseScenarios.h"
#include "app/testing/UpdateScenarios.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "platform/File.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/WideText.h"
#include "tests/windows/PatchRunner.h"
#include "tests/windows/ScenarioFiles.h"

namespace {

using testing_support::Bytes;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::SampleBytes;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

constexpr long kExitSuccess = 0, kExitCancelled = 1, kExitUpdateFailed = 3, kExitLauncher = 43981;

const std::wstring kTitle = L"patch";  // the patches are all called patch.exe
const std::wstring kGameFolderNotFound = L"没有找到游戏目录,请把更新程序放在游戏安装目录下";
const std::wstring kCloseClientFirst = L"请先关闭客户端再更新";
const std::wstring kWrongVersion = L"更新文件版本不正确";

// Files for the patch archive (under Data/ and Client/) and plain ones. The large one keeps the
// dialog busy long enough to be seen at work.
FileSet UpdateFiles() {
  return {{"Data/Item/Item.dat", SampleBytes(300000, 1)},
          {"Data/Map/World.dat", SampleBytes(12000000, 5)},
          {"Client/client.ini", SampleBytes(700, 2)},
          {"readme.txt", SampleBytes(1200, 3)},
          {"Maps/Town/town.map", SampleBytes(40000, 4)}};
}

// Run in `folder` with `arguments`.
RunOptions In(const std::string& folder, const std::string& arguments = "") {
  RunOptions options;
  options.arguments = arguments;
  options.workingFolder = folder;
  return options;
}

// The shared scenarios' texts are UTF-8.
std::wstring FromUtf8(const std::string& text) {
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

std::string Describe(const RunOutcome& outcome) {
  std::string text = "exit code " + std::to_string(outcome.exitCode) + ", boxes:";
  for (const SeenBox& box : outcome.boxes)
    text += " [" + Narrow(box.caption) + ": " + Narrow(box.text) + "]";
  return text;
}

class UpdateScenario : public ::testing::Test {
 protected:
  void SetUp() override { InstallFolderSetting::Remove(); }
  void TearDown() override { InstallFolderSetting::Remove(); }

  // A game folder holding only the base archive, as an installation without updates has.
  std::string MakeGame(uint32_t version) {
    MakeArchive(scratch_ / "game/Data/Data.qlp", version);
    WriteWholeFile(scratch_ / "game/Client.exe", "MZ client");
    return scratch_ / "game";
  }
  std::string Patch(const FileSet& files, uint32_t newVersion, uint32_t minVersion) {
    MakePatch(scratch_ / "patch.exe", files, newVersion, minVersion);
    return scratch_ / "patch.exe";
  }
  // Every file of `files` is in the game: the archive-bound ones stored in the patch archive,
  // the others as plain files, byte for byte.
  void ExpectApplied(const std::string& game, const FileSet& files) {
    for (const auto& [name, bytes] : files) {
      if (name.starts_with("Data/") || name.starts_with("Client/")) {
        EXPECT_EQ(StoredFile(game + "/Data/Patch0.qlp", name), bytes) << name << " in the archive";
      } else {
        EXPECT_EQ(ReadWholeFile(game + "/" + name), bytes) << name << " on disk";
      }
    }
  }

  ScratchFolder scratch_;
};

TEST_F(UpdateScenario, FreshGameGetsAPatchArchiveAndEveryFileByteForByte) {
  const std::string game = MakeGame(502);
  const FileSet files = UpdateFiles();
  RunOptions options = In(game, "");
  if (const char* shot = std::getenv("UPDATER_SCREENSHOT")) options.screenshot = shot;
  RunOutcome run = RunPatch(Patch(files, 503, 502), options);
  EXPECT_EQ(run.exitCode, kExitSuccess) << Describe(run);
  EXPECT_TRUE(run.boxes.empty()) << Describe(run);
  EXPECT_EQ(run.infoLine, L"更新完毕") << Narrow(run.infoLine);
  EXPECT_EQ(ArchiveVersion(game + "/Data/Patch0.qlp"), 503u);
  EXPECT_EQ(ArchiveVersion(game + "/Data/Data.qlp"), 502u) << "the base archive is only read";
  ExpectApplied(game, files);

  RunOutcome again = RunPatch(scratch_ / "patch.exe", In(game));
  EXPECT_EQ(again.boxes, (std::vector<SeenBox>{{kTitle, kWrongVersion}})) << Describe(again);
  EXPECT_EQ(again.exitCode, kExitCancelled) << "the same patch twice is refused";
}

// The rows are shared with the console's scenarios. Started by the launcher, the updater ends
// without waiting for OK.
TEST_F(UpdateScenario, LauncherModeEndsWith43981WithoutWaitingForOk) {
  const FileSet files = UpdateFiles();
  const std::string patch = Patch(files, 503, 502);
  for (const app_testing::LauncherScenario& c : app_testing::kLauncherMode) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string game = folder / "game";
    MakeArchive(game + "/Data/Data.qlp", 502);
    WriteWholeFile(game + "/Client.exe", "MZ client");
    if (c.situation == app_testing::LauncherSituation::folderInTheWayOfReadme) {
      std::filesystem::create_directories(game + "/readme.txt/in the way");
    } else if (c.situation == app_testing::LauncherSituation::patchArchiveAlreadyNew) {
      MakeArchive(game + "/Data/Patch0.qlp", 503);
    }
    RunOptions options = In(game, c.word);
    options.pressOk = false;
    RunOutcome run = RunPatch(patch, options);
    EXPECT_EQ(run.exitCode,
              c.end == app_testing::LauncherEnd::launcherExit ? kExitLauncher : kExitCancelled)
        << Describe(run);
    std::vector<SeenBox> boxes =
        c.box ? std::vector<SeenBox>{{kTitle, FromUtf8(c.box)}} : std::vector<SeenBox>{};
    if (c.situation == app_testing::LauncherSituation::folderInTheWayOfReadme) {
      // Windows refuses the rename over a folder as access denied, in the user's language.
      boxes = {{kTitle, FromUtf8(app_testing::kAccessRefusedText) + L"readme.txt\uFF08" +
                            platform::win32::GbkToWide(
                                platform::win32::LocalSystemErrorText(ERROR_ACCESS_DENIED)) +
                            L"\uFF09"}};
    }
    EXPECT_EQ(run.boxes, boxes) << Describe(run);
    if (c.updated) ExpectApplied(game, files);
  }
}

TEST_F(UpdateScenario, FoundFromASubfolderAndDespiteARunningClientInTheGameFolder) {
  const std::string game = MakeGame(502);
  const FileSet files = UpdateFiles();
  const std::string patch = Patch(files, 503, 502);
  std::filesystem::create_directories(game + "/Tools");
  RunningClient client(game + "/Client.exe");  // only the registry folder's client is checked
  RunOutcome run = RunPatch(patch, In(game + "/Tools"));
  EXPECT_EQ(run.exitCode, kExitSuccess) << Describe(run);
  ExpectApplied(game, files);
}

TEST_F(UpdateScenario, RegistryFolderWithAPatchArchiveIsUsedWhileTheClientRuns) {
  const std::string game = MakeGame(502);
  MakeArchive(game + "/Data/Patch0.qlp", 502);
  const FileSet files = UpdateFiles();
  const std::string patch = Patch(files, 503, 502);
  std::filesystem::create_directories(scratch_ / "elsewhere/here");
  InstallFolderSetting setting(game);
  RunningClient client(game + "/Client.exe");
  RunOutcome run = RunPatch(patch, In(scratch_ / "elsewhere/here"));
  EXPECT_EQ(run.exitCode, kExitSuccess) << Describe(run);
  EXPECT_EQ(ArchiveVersion(game + "/Data/Patch0.qlp"), 503u);
  ExpectApplied(game, files);
}

// The rows are shared with the console's scenarios. The installation holds the base archive at the
// installed version; the search makes the patch archive from it. Small files keep the eight runs
// short: the gate does not look at them.
TEST_F(UpdateScenario, VersionGateAppliesOnlyFromMinimumToBelowNew) {
  const FileSet files = {{"Data/Item/Item.dat", SampleBytes(3000, 1)},
                         {"readme.txt", SampleBytes(100, 3)}};
  for (const app_testing::VersionGateScenario& c : app_testing::kVersionGate) {
    const std::string name = "patch " + std::to_string(c.minVersion) + " to " +
                             std::to_string(app_testing::kGateNewVersion) + ", installed " +
                             std::to_string(c.installed);
    ScratchFolder folder;
    MakeArchive(folder / "Data/Data.qlp", c.installed);
    MakePatch(folder / "patch.exe", files, app_testing::kGateNewVersion, c.minVersion);
    RunOutcome run = RunPatch(folder / "patch.exe", In(folder.path()));
    if (c.admitted) {
      EXPECT_EQ(run.exitCode, kExitSuccess) << name << ": " << Describe(run);
      EXPECT_EQ(ArchiveVersion(folder / "Data/Patch0.qlp"), app_testing::kGateNewVersion) << name;
    } else {
      EXPECT_EQ(run.boxes, (std::vector<SeenBox>{{kTitle, kWrongVersion}}))
          << name << ": " << Describe(run);
      EXPECT_EQ(run.exitCode, kExitCancelled) << name;
      EXPECT_EQ(ArchiveVersion(folder / "Data/Patch0.qlp"), c.installed)
          << name << ": the new patch archive keeps the installed version";
    }
  }
}

// The rows are shared with the console's scenarios: one box (two where the installation has no
// archive), the exit code of a cancel, and no patch archive but the one the search made.
TEST_F(UpdateScenario, EveryRefusalShowsItsBoxAndCancels) {
  using app_testing::RefusalScene;
  const std::string patch = Patch({{"readme.txt", SampleBytes(100, 3)}}, 503, 502);
  for (const app_testing::RefusalScenario& c : app_testing::kRefusals) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string game = folder / "game";
    const std::string elsewhere = folder / "elsewhere/here";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(game);
    std::optional<InstallFolderSetting> setting;
    std::optional<RunningClient> client;
    std::string program = patch;
    std::string runIn = elsewhere;
    switch (c.scene) {
      case RefusalScene::nothingAnywhere:
        break;
      case RefusalScene::settingClientRunning:
      case RefusalScene::settingNoClient:
      case RefusalScene::settingNoArchive:
        if (c.scene != RefusalScene::settingNoArchive) MakeArchive(game + "/Data/Data.qlp", 502);
        if (c.scene != RefusalScene::settingNoClient) WriteWholeFile(game + "/Client.exe", "MZ");
        setting.emplace(game);
        if (c.scene == RefusalScene::settingClientRunning) client.emplace(game + "/Client.exe");
        break;
      case RefusalScene::installedBelowRange:
        MakeArchive(game + "/Data/Data.qlp", 501);
        runIn = game;
        break;
      case RefusalScene::noPackage:
        MakeArchive(game + "/Data/Data.qlp", 502);
        program = game + "/patch.exe";
        CopyUpdater(program);
        runIn = game;
        break;
    }
    RunOutcome run = RunPatch(program, In(runIn));
    std::vector<SeenBox> boxes;
    for (const app_testing::ExpectedBox& box : {c.first, c.second}) {
      if (box.text) boxes.push_back({box.notice ? L"Notice" : kTitle, FromUtf8(box.text)});
    }
    EXPECT_EQ(run.boxes, boxes) << Describe(run);
    EXPECT_EQ(run.exitCode, kExitCancelled) << Describe(run);
    if (c.created != 0) {
      EXPECT_EQ(ArchiveVersion(game + "/Data/Patch0.qlp"), c.created)
          << "the patch archive made by the search stays";
    } else {
      EXPECT_FALSE(PathExists(game + "/Data/Patch0.qlp")) << "nothing was created";
    }
  }
}

// The rows are shared with the console's scenarios: names that Windows reads as the patcher's own
// files, as a file and a folder at once, or cannot hold at all, refused before the first write.
TEST_F(UpdateScenario, NamesWindowsReadsOtherwiseAreRefusedBeforeTheFirstWrite) {
  for (const app_testing::HostileNameScenario& c : app_testing::kHostileNames) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string game = folder / "game";
    MakeArchive(game + "/Data/Data.qlp", 502);
    MakeArchive(game + "/Data/Patch0.qlp", 502);
    WriteWholeFile(game + "/readme.txt", "the old readme");
    FileSet files = {{"Data/Item/Item.dat", SampleBytes(3000, 1)},
                     {"readme.txt", SampleBytes(400, 4)}};
    for (const char* path : c.paths) {
      if (path) files[path] = SampleBytes(14, 5);
    }
    MakePatch(folder / "patch.exe", files, 503, 502);
    const auto before = testing_support::FilesBelow(game);

    RunOutcome run = RunPatch(folder / "patch.exe", In(game));
    EXPECT_EQ(run.boxes, (std::vector<SeenBox>{{kTitle, L"无效的更新文件"}})) << Describe(run);
    EXPECT_EQ(run.exitCode, kExitCancelled) << Describe(run);
    EXPECT_TRUE(testing_support::FilesBelow(game) == before) << "the installation changed";
  }
}

// The releases of the shared table (app/testing/ReleaseScenarios.h), written below the scratch
// folder, their patches made by the built mkpatch.exe, and installations of them made by the built
// qlp.exe and those patches, each compared with its release byte for byte.
class ReleaseScenario : public UpdateScenario {
 protected:
  void SetUp() override {
    UpdateScenario::SetUp();
    for (uint32_t version = app_testing::kFirstRelease; version <= app_testing::kNewRelease;
         ++version)
      app_testing::WriteRelease(Releases() + "/" + std::to_string(version), version);
  }
  std::string Releases() const { return scratch_ / "releases"; }

  // The patch from 500, 501 and 502 to 503.
  std::string ReleasePatch() {
    const std::string patch = scratch_ / "patches/releases/patch.exe";
    if (!PathExists(patch)) MakeReleasePatch(patch, Releases(), 503, 500, {500, 501, 502});
    return patch;
  }

  // Release 500 made with qlp.exe, then each later release's own patch from the one before.
  void Install(const std::string& game, uint32_t version) {
    app_testing::InstallFirstRelease(QLP_PATH, game, scratch_ / "qlp-files");
    for (uint32_t next = app_testing::kFirstRelease + 1; next <= version; ++next) {
      const std::string patch = scratch_ / ("patches/" + std::to_string(next) + "/patch.exe");
      if (!PathExists(patch)) MakeReleasePatch(patch, Releases(), next, next - 1, {next - 1});
      const RunOutcome run = RunPatch(patch, In(game));
      ASSERT_EQ(run.exitCode, kExitSuccess) << "the patch to " << next << ": " << Describe(run);
    }
  }

  // `game` holds release 503 and nothing else: the patch archive at 503 with exactly the records
  // of the update, the plain files, the client and the base archive `baseArchive` as they were,
  // and no other file or folder (no journal, no staged file, no emptied folder).
  void ExpectNewRelease(const std::string& game, const Bytes& baseArchive) {
    const std::string client = "MZ client";
    testing_support::Snapshot expected = {{"Client.exe", Bytes(client.begin(), client.end())},
                                          {"Data/", {}},
                                          {"Data/Data.qlp", baseArchive}};
    for (const auto& [name, bytes] : app_testing::ReleaseFiles(app_testing::kNewRelease)) {
      if (!app_testing::IsArchiveBoundName(name)) expected[name] = bytes;
    }
    const Bytes archive = ReadWholeFile(game + "/Data/Patch0.qlp");
    expected["Data/Patch0.qlp"] = archive;
    EXPECT_EQ(testing_support::Differences(expected, testing_support::TakeSnapshot(game)),
              std::vector<std::string>{});
    EXPECT_EQ(archive_testing::HeaderOf(archive).version, app_testing::kNewRelease);
    std::vector<std::string> names, expectedNames;
    for (const archive::ArchiveIndexEntry& record : archive_testing::IndexOf(archive)) {
      if (record.name != "Quillmarks") names.push_back(record.name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& [name, bytes] : app_testing::ArchiveAfterUpdate()) {
      expectedNames.push_back(name);
      EXPECT_TRUE(archive_testing::StoredFile(archive, name) == bytes) << name << " in the archive";
    }
    EXPECT_EQ(names, expectedNames) << "the patch archive's records";
  }
};

TEST_F(ReleaseScenario, EveryInstalledReleaseEndsAtExactlyTheNewRelease) {
  const std::string patch = ReleasePatch();
  for (const uint32_t version : {500u, 501u, 502u}) {
    SCOPED_TRACE("installed " + std::to_string(version));
    const std::string game = scratch_ / ("game-" + std::to_string(version));
    ASSERT_NO_FATAL_FAILURE(Install(game, version));
    const Bytes baseArchive = ReadWholeFile(game + "/Data/Data.qlp");

    const RunOutcome run = RunPatch(patch, In(game));
    EXPECT_EQ(run.exitCode, kExitSuccess) << Describe(run);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run);
    EXPECT_EQ(run.infoLine, L"更新完毕") << Narrow(run.infoLine);
    ExpectNewRelease(game, baseArchive);
  }
}

// The installation of release 500 on a drive of its own, 8 MiB small (a Windows program cannot
// make one: scripts/test-windows.sh mounts a tmpfs and links it as a drive letter), filled beside
// the installation until about 2.3 MiB are free. The update needs 6 MB (with the journal's copy of
// the archive's header and index region). In both modes it is refused before anything of it
// stays, and the box says what it needs and what the drive has (that figure is checked on the
// console: ReleaseConsole.DISABLED_TheRoomCheckCountsTheFreeSpaceTheDiskHadBeforeTheJournal).
TEST_F(ReleaseScenario, AnUpdateTheDriveCannotHoldIsRefusedInBothModesAndChangesNothing) {
  const char* drive = std::getenv("UPDATER_SMALL_DRIVE");
  if (!drive) GTEST_SKIP() << "needs the small drive that scripts/test-windows.sh links as root";
  const std::string root = std::string(drive) + "\\", game = root + "game";
  const std::string others = root + "other files";
  std::filesystem::remove_all(game);
  std::filesystem::remove(others);
  ASSERT_NO_FATAL_FAILURE(Install(game, 500));
  ULARGE_INTEGER available;
  ASSERT_TRUE(::GetDiskFreeSpaceExA(root.c_str(), &available, nullptr, nullptr));
  ASSERT_GT(available.QuadPart, 2'300u * 1024) << "the drive is too small";
  WriteWholeFile(others, Bytes(available.QuadPart - 2'300 * 1024, 0));
  const auto before = testing_support::TakeSnapshot(root);
  const std::string needs = app_testing::NoRoomText(app_testing::kRoomNeededMegabytes, 0);
  const std::string prefix = needs.substr(0, needs.rfind(" 0 MB") + 1), suffix = " MB 可用";

  for (const char* mode : {"", "/Launcher"}) {
    SCOPED_TRACE(*mode ? mode : "the normal mode");
    RunOptions options = In(game, mode);
    if (const char* shot = std::getenv("UPDATER_BOX_SCREENSHOT"); shot && !*mode) {
      options.boxScreenshot = shot;
    }
    const RunOutcome run = RunPatch(ReleasePatch(), options);
    ASSERT_EQ(run.boxes.size(), 1u) << Describe(run);
    EXPECT_EQ(run.boxes[0].caption, kTitle);
    const std::string text = Narrow(run.boxes[0].text);
    EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(suffix)) << text;
    EXPECT_EQ(run.exitCode, kExitCancelled) << Describe(run);
    EXPECT_EQ(testing_support::Differences(before, testing_support::TakeSnapshot(root)),
              std::vector<std::string>{});
  }
  std::filesystem::remove_all(game);
  std::filesystem::remove(others);
}

TEST_F(UpdateScenario, TestModeUnpacksEveryFileAsPlainFilesIntoTheCurrentFolder) {
  const FileSet files = UpdateFiles();
  const std::string patch = Patch(files, 503, 502);
  std::filesystem::create_directories(scratch_ / "unpack");
  RunOutcome run = RunPatch(patch, In(scratch_ / "unpack", "/test"));
  EXPECT_EQ(run.boxes, (std::vector<SeenBox>{{kTitle, L"解压完毕"}})) << Describe(run);
  EXPECT_EQ(run.exitCode, kExitSuccess);
  EXPECT_FALSE(run.dialogSeen) << "the test mode opens no dialog";
  for (const auto& [name, bytes] : files)
    EXPECT_EQ(ReadWholeFile(scratch_ / ("unpack/" + name)), bytes) << name;
}

// Signed patches, made, signed and damaged by tests/windows/make-signed-patches.sh with
// osslsigncode (see scripts/test-windows.sh). A signature that still matches the patch's bytes,
// nested or not, updates like an unsigned patch, and so does a patch whose signature was removed;
// a patch changed after signing is refused before anything changes, even where the package itself
// still checks.
TEST_F(UpdateScenario, SignedPatchesUpdateAndOnesChangedAfterSigningChangeNothing) {
  const char* folder = std::getenv("UPDATER_SIGNED_PATCHES");
  if (!folder) GTEST_SKIP() << "needs the patches that scripts/test-windows.sh signs";
  const std::string signedPatches = folder;
  FileSet payload;
  for (const auto& [name, bytes] : testing_support::FilesBelow(signedPatches + "/payload")) {
    payload[name] = bytes;
  }
  ASSERT_EQ(payload.size(), 2u);
  struct Row {
    const char* patch;
    bool updates;
  };
  const Row rows[] = {{"signed.exe", true},
                      {"nested.exe", true},
                      {"removed.exe", true},
                      {"flipped-footer.exe", false},
                      {"flipped-stream.exe", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.patch);
    std::filesystem::remove_all(scratch_ / "game");
    const std::string game = MakeGame(1);
    MakeArchive(game + "/Data/Patch0.qlp", 1);
    std::filesystem::copy_file(signedPatches + "/" + row.patch, game + "/patch.exe");
    const auto before = testing_support::FilesBelow(game);

    RunOutcome run = RunPatch(game + "/patch.exe", In(game));
    if (row.updates) {
      EXPECT_EQ(run.exitCode, kExitSuccess) << Describe(run);
      EXPECT_TRUE(run.boxes.empty()) << Describe(run);
      EXPECT_EQ(ArchiveVersion(game + "/Data/Patch0.qlp"), 2u);
      ExpectApplied(game, payload);
    } else {
      EXPECT_EQ(run.boxes, (std::vector<SeenBox>{{kTitle, L"无效的更新文件"}})) << Describe(run);
      EXPECT_EQ(run.exitCode, kExitCancelled);
      EXPECT_TRUE(testing_support::FilesBelow(game) == before) << "the installation changed";
    }
  }
}

// Folders the system's ANSI code page cannot spell: with a Western code page, 游戏 is one and café
// is not. The patch finds itself, the installation and the setting through the wide-character
// interfaces, while the names inside the package keep going through the ANSI code page.
TEST_F(UpdateScenario, FoldersTheAnsiCodePageCannotSpellWorkLikeAnyOther) {
  if (::GetACP() == 936 || ::GetACP() == 65001) {
    GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " spells 游戏";
  }
  namespace fs = std::filesystem;
  const FileSet files = {{"Data/Item/Item.dat", SampleBytes(3000, 1)},
                         {"readme.txt", SampleBytes(100, 3)}};
  MakePatch(scratch_ / "patch.exe", files, 503, 502);
  const fs::path scratch = fs::path(platform::win32::PathToWide(scratch_.path()));
  for (const wchar_t* name : {L"\u6E38\u620F", L"caf\u00E9"}) {  // 游戏, café
    SCOPED_TRACE(Narrow(name));
    const fs::path folder = scratch / name;
    // The folder as the platform layer names it: a wide root, or its ANSI spelling.
    const std::string game = platform::win32::WideToPath(folder.wstring());
    EXPECT_EQ(game[0] == platform::win32::kWideRootMark, name[0] != L'c')
        << "only 游戏 needs the wide interfaces";
    struct Row {
      const char* name;
      std::function<RunOutcome()> run;
      std::vector<SeenBox> boxes;
    };
    const Row rows[] = {
        {"test mode unpacks beside itself",
         [&] { return RunPatch(game + "\\patch.exe", In(game, "/test")); },
         {{kTitle, L"\u89E3\u538B\u5B8C\u6BD5"}}},  // 解压完毕
        {"the dialog updates the installation it lies in",
         [&] {
           MakeArchive(game + "\\Data\\Data.qlp", 502);
           return RunPatch(game + "\\patch.exe", In(game));
         },
         {}},
        {"the setting names the installation",
         [&] {
           MakeArchive(game + "\\Data\\Data.qlp", 502);
           std::ofstream(folder / L"Client.exe") << "MZ client";  // not running
           fs::create_directories(scratch_ / "elsewhere");
           InstallFolderSetting setting(game);
           return RunPatch(game + "\\patch.exe", In(scratch_ / "elsewhere"));
         },
         {}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      fs::remove_all(folder);
      fs::create_directories(folder);
      fs::copy_file(fs::path(scratch_ / "patch.exe"), folder / L"patch.exe");
      const RunOutcome run = row.run();
      EXPECT_EQ(run.boxes, row.boxes) << Describe(run);
      EXPECT_EQ(run.exitCode, kExitSuccess) << Describe(run);
      if (row.boxes.empty()) {
        EXPECT_EQ(ArchiveVersion(game + "\\Data\\Patch0.qlp"), 503u);
        EXPECT_EQ(StoredFile(game + "\\Data\\Patch0.qlp", "Data/Item/Item.dat"),
                  files.at("Data/Item/Item.dat"));
      } else {
        platform::File item;
        ASSERT_TRUE(item.Open(game + "\\Data/Item/Item.dat", platform::open_flags::modeRead));
      }
      std::ifstream readme(folder / L"readme.txt", std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(readme), {}), files.at("readme.txt"));
    }
  }
}

}  // namespace

namespace {

// What the system's ANSI code page makes of names, as a player under it sees them. The patch's
// own name is the caption of its boxes, whatever the code page spells (更新补丁 under a Western
// code page, Päivitys under a Chinese one). A folder of 144 characters (90 of them Chinese) is
// 144 characters, though its UTF-8 takes more than 260 bytes. An installation folder ending in
// 運 (DF 5C in GBK) named by the setting, and a package folder Docs/運行/, land in the folders
// the system's byte interface reads in those names: under 936 運 and 運行, under 1252 'ß' and a
// separator.
TEST_F(UpdateScenario, NamesMeanWhatTheAnsiCodePageReadsInThem) {
  namespace fs = std::filesystem;
  const std::string gbkYunXing = "\xDF\x5C\xD0\xD0";  // 運行
  const FileSet files = {{"Data/Item/Item.dat", SampleBytes(3000, 1)},
                         {"Docs/" + gbkYunXing + "/a.txt", SampleBytes(100, 3)}};
  MakePatch(scratch_ / "patch.exe", files, 503, 502);
  const fs::path scratch = fs::path(platform::win32::PathToWide(scratch_.path()));
  const bool chinese = ::GetACP() == 936;
  const std::wstring docsFolder = chinese ? L"Docs\\\u904B\u884C" : L"Docs\\\u00DF\\\u00D0\u00D0";

  // The caption, and the long folder: the test mode in the patch's own folder.
  const std::wstring longName = std::wstring(90, L'\u4E2D') + std::wstring(54, L'a');
  const struct {
    const char* name;
    std::wstring folder, program, caption;
  } unpacks[] = {
      {"a Chinese name", L"caption", L"\u66F4\u65B0\u8865\u4E01.exe", L"\u66F4\u65B0\u8865\u4E01"},
      {"a Finnish name", L"caption", L"P\u00E4ivitys.exe", L"P\u00E4ivitys"},
      {"a folder of 144 characters", longName, L"patch.exe", kTitle},
  };
  for (const auto& u : unpacks) {
    SCOPED_TRACE(u.name);
    const fs::path folder = scratch / u.folder;
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(fs::path(scratch_ / "patch.exe"), folder / u.program);
    const std::string where = platform::win32::WideToPath(folder.wstring());
    const RunOutcome run =
        RunPatch(platform::win32::WideToPath((folder / u.program).wstring()), In(where, "/test"));
    EXPECT_EQ(run.boxes, (std::vector<SeenBox>{{u.caption, L"\u89E3\u538B\u5B8C\u6BD5"}}))
        << Describe(run);  // 解压完毕
    EXPECT_EQ(run.exitCode, kExitSuccess) << Describe(run);
    std::ifstream a(folder / docsFolder / L"a.txt", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(a), {}),
              files.at("Docs/" + gbkYunXing + "/a.txt"));
  }

  // The installation folder ending in 運, named by the setting.
  const fs::path game = scratch / L"\u904B";
  const std::string gamePath = platform::win32::WideToPath(game.wstring());
  MakeArchive(gamePath + "\\Data\\Data.qlp", 502);
  std::ofstream(game / L"Client.exe") << "MZ client";  // not running
  fs::create_directories(scratch_ / "elsewhere");
  InstallFolderSetting setting(gamePath);
  const RunOutcome run = RunPatch(scratch_ / "patch.exe", In(scratch_ / "elsewhere"));
  EXPECT_TRUE(run.boxes.empty()) << Describe(run);
  EXPECT_EQ(run.exitCode, kExitSuccess) << Describe(run);
  EXPECT_EQ(ArchiveVersion(gamePath + "\\Data\\Patch0.qlp"), 503u);
  std::ifstream a(game / docsFolder / L"a.txt", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(a), {}), files.at("Docs/" + gbkYunXing + "/a.txt"))
      << "code page " << ::GetACP();
}

}  // namespace

namespace {

// A patch archive whose index cannot be trusted is named as damaged (not as a folder that cannot be
// written), and nothing changes. The driver takes a picture of the box for the README when asked.
TEST_F(UpdateScenario, ADamagedPatchArchiveIsNamedAsSuchAndNothingChanges) {
  const std::string game = MakeGame(502);
  MakeArchive(game + "/Data/Patch0.qlp", 502);
  Bytes archive = ReadWholeFile(game + "/Data/Patch0.qlp");
  archive[12] = archive[13] = archive[14] = archive[15] = 0;  // the index where the header is
  WriteWholeFile(game + "/Data/Patch0.qlp", archive);
  const auto before = testing_support::TakeSnapshot(game);
  RunOptions options = In(game);
  if (const char* shot = std::getenv("UPDATER_DAMAGED_BOX_SCREENSHOT")) {
    options.boxScreenshot = shot;
  }
  // The log goes to the application data the patch inherits: a scratch folder here.
  const std::string appData = scratch_ / "appdata";
  ASSERT_TRUE(
      ::SetEnvironmentVariableW(L"LOCALAPPDATA", platform::win32::PathToWide(appData).c_str()));
  const RunOutcome run = RunPatch(Patch(UpdateFiles(), 503, 502), options);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  EXPECT_EQ(
      run.boxes,
      (std::vector<SeenBox>{{kTitle, L"游戏数据文件已损坏，请重新安装游戏：Data/Patch0.qlp"}}))
      << Describe(run);
  EXPECT_EQ(run.exitCode, kExitUpdateFailed) << Describe(run);
  EXPECT_EQ(testing_support::Differences(before, testing_support::TakeSnapshot(game)),
            std::vector<std::string>{});
  const Bytes logged = ReadWholeFile(appData + "/Quill/updater.log");
  const std::string log(logged.begin(), logged.end());
  EXPECT_NE(log.find("Data/Patch0.qlp is damaged: its index overlaps its header"),
            std::string::npos)
      << log;
}

// A program holding a file of the installation open, sharing reading and writing but not
// deletion, would make the rename at the commit fail after the update committed. The update sees
// it before: it fails, nothing of it stays, and the information line does not claim success.
TEST_F(UpdateScenario, AFileHeldWithoutSharingDeletionFailsTheUpdateBeforeItsCommit) {
  const std::string game = MakeGame(502);
  const FileSet files = {{"Data/Item/Item.dat", SampleBytes(3000, 1)},
                         {"readme.txt", SampleBytes(100, 3)}};
  const std::string patch = Patch(files, 503, 502);
  WriteWholeFile(game + "/readme.txt", "old");
  HANDLE held = ::CreateFileW(platform::win32::PathToWide(game + "/readme.txt").c_str(),
                              GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const RunOutcome run = RunPatch(patch, In(game));
  ::CloseHandle(held);
  // Waited for (the program might let go), then named; Wine's Restart Manager names no program.
  EXPECT_EQ(run.boxes,
            (std::vector<SeenBox>{
                {kTitle, L"文件正被其他程序使用：readme.txt（无法得知是哪个程序在使用它）"}}))
      << Describe(run);
  EXPECT_NE(run.infoLine, L"更新完毕") << Narrow(run.infoLine);
  EXPECT_EQ(ArchiveVersion(game + "/Data/Patch0.qlp"), 502u) << "the update stayed";
  const std::string old = "old";
  EXPECT_EQ(ReadWholeFile(game + "/readme.txt"), Bytes(old.begin(), old.end()));

  // Let go, the same patch updates.
  const RunOutcome again = RunPatch(patch, In(game));
  EXPECT_EQ(again.exitCode, kExitSuccess) << Describe(again);
  ExpectApplied(game, files);
}

}  // namespace
