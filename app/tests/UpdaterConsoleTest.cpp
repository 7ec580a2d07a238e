// The updater end to end on the console, as a player runs it: the built `updater` with a package
// appended by the built `mkpatch`, started in a scratch installation with its own scratch
// XDG_CONFIG_HOME (the installation folder setting is the file $XDG_CONFIG_HOME/Quill/CurrentPath).
// Boxes come out on stderr as "CAPTION: TEXT", the information line on stdout one line per change,
// and the exit code tells how the run ended (POSIX keeps its low 8 bits): 0 updated, 1 cancelled
// or refused, 2 a file error, 3 the update ran but failed, 205 (43981) after an update started by
// the launcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "app/testing/ReleaseScenarios.h"
#include "app/testing/UpdateScenarios.h"
#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "package/testing/PackageBytes.h"
#include "platform/LittleEndian.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/WaitingPipe.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The program's texts as the console shows them.
const std::string kGameFolderNotFound = app_testing::kGameFolderNotFoundText;
const std::string kCloseClientFirst = app_testing::kCloseClientFirstText;
const std::string kFilesMissing = app_testing::kFilesMissingText;
const std::string kInvalidUpdateFile = app_testing::kInvalidUpdateFileText;
const std::string kWrongVersion = app_testing::kWrongVersionText;
const std::string kUpdateFailed = app_testing::kUpdateFailedText;
const std::string kInstallationNotWritable =
    "无法写入游戏目录，请关闭客户端或以管理员身份运行更新程序";
const std::string kProcessing = "处理文件 ";
const std::string kFinished = "更新完毕";

// Every patch is "Patch7.exe", so the program's own boxes carry the caption "Patch7".
std::string Box(const std::string& text) {
  return "Patch7: " + text + "\n";
}
std::string NoticeBox(const std::string& text) {
  return "Notice: " + text + "\n";
}

constexpr int kExitSuccess = 0, kExitCancelled = 1, kExitFileError = 2, kExitUpdateFailed = 3;
constexpr int kExitLauncher = 43981 & 0xFF;

struct PatchFile {
  std::string path;
  Bytes bytes;
};

// What the usual patch brings: two files for the patch archive, two plain files. mkpatch stores
// them in this (sorted) order.
const std::vector<PatchFile>& UsualFiles() {
  static const std::vector<PatchFile> files = {
      {"Client/Client.dll", SampleBytes(3000, 1)},
      {"Data/Item/Item.dat", SampleBytes(288'658, 2)},
      {"Sound/a.wav", SampleBytes(5000, 3)},
      {"readme.txt", SampleBytes(400, 4)},
  };
  return files;
}
const PatchFile& UsualFile(const std::string& path) {
  for (const PatchFile& file : UsualFiles()) {
    if (file.path == path) return file;
  }
  throw std::logic_error("no usual file " + path);
}

// The information line of an update of the usual files that all succeeded.
const std::string kUsualLines = kProcessing + "Client.dll\n" + kFinished + "\n" + kProcessing +
                                "Item.dat\n" + kFinished + "\n" + kProcessing + "a.wav\n" +
                                kFinished + "\n" + kProcessing + "readme.txt\n" + kFinished + "\n";

// Where the usual archive-bound files land in a patch archive fresh from creation: behind the
// 54-byte notice at 0x200014, in package order.
const Lines kUsualIndex = {"Quillmarks at 2097172, 54 bytes",
                           "Client/Client.dll at 2097226, 3000 bytes",
                           "Data/Item/Item.dat at 2100226, 288658 bytes"};

// Plays a running client: holds an exclusive lock on its executable, as the game does.
class RunningClient {
 public:
  explicit RunningClient(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      throw std::runtime_error("cannot lock " + path);
    }
  }
  ~RunningClient() { ::close(fd_); }
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;

 private:
  int fd_;
};

// Limits the size of every file that this process and the programs it starts write, and lets a
// write past the limit fail with "File too large" instead of ending the writer: a disk that fills
// up at a known point.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0 || ::sigaction(SIGXFSZ, &ignore, &savedAction_)) {
      throw std::runtime_error("cannot limit the file size");
    }
    limit = saved_;
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot limit");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_;
  struct sigaction savedAction_;
};

// A new patch archive (2,097,226 bytes) and the first file placed in it fit; the second, Item.dat,
// does not.
constexpr rlim_t kRoomForTheFirstFile = 2'097'226 + 3000 + 1000;

uint32_t Field(const Bytes& bytes, std::size_t offset) {
  return offset + 4 <= bytes.size() ? platform::LoadLE32(&bytes[offset]) : 0;
}

// The records of an archive's index as "NAME at OFFSET, SIZE bytes".
Lines IndexOf(const Bytes& archive) {
  Lines index;
  for (const archive::ArchiveIndexEntry& r : archive_testing::IndexOf(archive)) {
    index.push_back(r.name + " at " + std::to_string(static_cast<uint32_t>(r.offset)) + ", " +
                    std::to_string(static_cast<uint32_t>(r.size)) + " bytes");
  }
  return index;
}

class UpdaterConsole : public ::testing::Test {
 protected:
  void SetUp() override { MakeFolders(); }

  // Empties the installation "game/" (with its subfolder "sub/"), the unrelated folder
  // "elsewhere/" and the configuration folder; the patches stay.
  void MakeFolders() {
    for (const char* folder : {"game", "elsewhere", "config"})
      fs::remove_all(scratch_ / folder);
    for (const char* folder : {"game/sub", "game/Data", "elsewhere", "config", "patches"})
      fs::create_directories(scratch_ / folder);
  }

  std::string Game() const { return scratch_ / "game"; }
  std::string InGame(const std::string& relative) const { return Game() + "/" + relative; }
  std::string PatchArchive() const { return InGame("Data/Patch0.qlp"); }

  void MakeArchive(const std::string& relative, uint32_t version) {
    archive::ResourceArchive archive;
    ASSERT_TRUE(archive.CreateEmpty(InGame(relative), version)) << relative;
  }
  void SetInstallFolder(const std::string& value) {
    WriteWholeFile(scratch_ / "config/Quill/CurrentPath", value);
  }

  // Packs `files` with mkpatch behind the built updater as patches/NAME/Patch7.exe.
  std::string MakePatch(const std::string& name, uint32_t minVersion, uint32_t newVersion,
                        const std::vector<PatchFile>& files = UsualFiles()) {
    const std::string source = scratch_ / ("sources/" + name);
    for (const PatchFile& file : files)
      WriteWholeFile(source + "/" + file.path, file.bytes);
    const std::string patch = scratch_ / ("patches/" + name + "/Patch7.exe");
    fs::create_directories(fs::path(patch).parent_path());
    const RunResult made = RunProgram(MKPATCH_PATH,
                                      {"--stub", UPDATER_PATH, "--new", std::to_string(newVersion),
                                       "--min", std::to_string(minVersion), "-o", patch, source},
                                      scratch_.path());
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return patch;
  }
  // Writes `bytes` as the runnable patches/NAME/Patch7.exe. Written beside it and renamed over
  // it: the kernel may still count the previous run's patch as a running program for a moment
  // after it exited, and refuse to open it for writing (ETXTBSY).
  std::string WritePatch(const std::string& name, const Bytes& bytes) {
    const std::string patch = scratch_ / ("patches/" + name + "/Patch7.exe");
    WriteWholeFile(patch + ".new", bytes);
    fs::permissions(patch + ".new",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::rename(patch + ".new", patch);
    return patch;
  }

  // Runs `patch` in the folder `where` (relative to the scratch folder) with `arguments`. Its log
  // goes to the scratch folder's "state/", never to the user's own.
  RunResult Run(const std::string& patch, const std::string& where = "game",
                const Lines& arguments = {}) {
    return RunProgram(
        patch, arguments, scratch_ / where,
        {"XDG_CONFIG_HOME=" + (scratch_ / "config"), "XDG_STATE_HOME=" + (scratch_ / "state")});
  }

  // All that a run may change: the installation, the other folder and the configuration.
  Snapshot Everything() const {
    Snapshot all;
    for (const char* folder : {"game", "elsewhere", "config"}) {
      for (auto& [name, bytes] : TakeSnapshot(scratch_ / folder))
        all[std::string(folder) + "/" + name] = std::move(bytes);
    }
    return all;
  }

  // The run stopped with `exitCode` after showing `boxes`, printed no information line and changed
  // nothing since `before`.
  void ExpectStoppedWithoutAWrite(const RunResult& run, int exitCode, const std::string& boxes,
                                  const Snapshot& before) {
    EXPECT_EQ(run.exitCode, exitCode);
    EXPECT_EQ(run.err, boxes);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Differences(before, Everything()), Lines{});
  }

  // The installation holds the usual files, updated to 503, in a patch archive first created with
  // `createdVersion`, and nothing else has changed since `before`.
  void ExpectUsualUpdate(uint32_t createdVersion, const Snapshot& before) {
    const Bytes archive = ReadWholeFile(PatchArchive());
    EXPECT_EQ(Field(archive, 0), 0x5041434Bu) << "magic";
    EXPECT_EQ(Field(archive, 4), createdVersion) << "createdVersion";
    EXPECT_EQ(Field(archive, 8), 503u) << "version";
    EXPECT_EQ(IndexOf(archive), kUsualIndex);
    EXPECT_EQ(archive.size(), 2'097'226u + 3000 + 288'658);
    for (const char* name : {"Client/Client.dll", "Data/Item/Item.dat"}) {
      EXPECT_EQ(archive_testing::StoredFile(archive, name), UsualFile(name).bytes) << name;
    }
    const RunResult checked = RunProgram(QLP_PATH, {"check", PatchArchive()}, scratch_.path());
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

    Snapshot expected = before;
    expected["game/Data/Patch0.qlp"] = archive;
    for (const char* name : {"Sound/", "Sound/a.wav", "readme.txt"}) {
      expected["game/" + std::string(name)] =
          std::string(name).ends_with('/') ? Bytes{} : UsualFile(name).bytes;
    }
    EXPECT_EQ(Differences(expected, Everything()), Lines{})
        << "archive-bound files must not land on disk, nor anything outside the installation";
  }

  // A patch archive of version 502 that holds a file of the patch's, whose header puts the index
  // at `offset`.
  void DamagedIndexOffset(uint32_t offset) {
    MakeArchive("Data/Patch0.qlp", 502);
    {
      archive::ResourceArchive archive;
      ASSERT_TRUE(archive.OpenForUpdate(PatchArchive(), archive::Journaling::unjournaled));
      ASSERT_TRUE(archive.PlaceFile("Data/Item/Item.dat", 4));
      archive.Write("old!", 4);
      ASSERT_TRUE(archive.CommitIndex());
    }
    Bytes bytes = ReadWholeFile(PatchArchive());
    platform::StoreLE32(&bytes[12], offset);
    WriteWholeFile(PatchArchive(), bytes);
  }

  ScratchFolder scratch_;
  std::optional<WaitingPipe> pipe_;  // a row's pipe, held for the row's run
};

// Each row puts the installation somewhere else relative to where the patch runs; the update
// itself is the same.
TEST_F(UpdaterConsole, TheInstallationIsFoundAndUpdatedWhereverItIs) {
  struct Row {
    const char* name;
    std::string runIn;
    std::optional<std::string> installFolder;  // the setting's value
    bool patchArchiveThere;                    // else only the base archive
    bool clientRunning;
  };
  const std::string game = Game();
  const Row rows[] = {
      {"./ holds the base archive", "game", std::nullopt, false, false},
      {"./ while the client runs: no client check there", "game", std::nullopt, false, true},
      {"../ holds the base archive", "game/sub", std::nullopt, false, false},
      {"../ holds the patch archive", "game/sub", std::nullopt, true, false},
      {"the setting's folder holds the base archive", "elsewhere", game, false, false},
      {"the setting's value ends in a line break", "elsewhere", game + "\r\n", false, false},
      {"the setting's value of 512 bytes, its text ending at a NUL", "elsewhere",
       (game + '\0').append(511 - game.size(), 'x'), false, false},
      {"the setting's folder holds the patch archive: no client check", "elsewhere", game, true,
       true},
  };
  const std::string patch = MakePatch("gap", 500, 503);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeFolders();
    // The new patch archive takes the base archive's version, 501: neither of the patch's.
    MakeArchive(row.patchArchiveThere ? "Data/Patch0.qlp" : "Data/Data.qlp", 501);
    WriteWholeFile(InGame("Client.exe"), "MZ client");
    if (row.installFolder) SetInstallFolder(*row.installFolder);
    const Snapshot before = Everything();
    std::optional<RunningClient> client;
    if (row.clientRunning) client.emplace(InGame("Client.exe"));

    const RunResult run = Run(patch, row.runIn);
    EXPECT_EQ(run.exitCode, kExitSuccess);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kUsualLines);
    ExpectUsualUpdate(501, before);
  }
}

// Each row is a refusal: one box (two for the missing base archive), exit code 1, nothing
// written but, where the search made it, a fresh patch archive of the base archive's version. The
// rows of the shared table, then refusals of the setting as this system keeps it and of a patch
// archive that cannot be made.
TEST_F(UpdaterConsole, EveryRefusalShowsItsTextAndChangesNothing) {
  struct Row {
    std::string name;
    std::function<void()> prepare;
    std::string runIn;
    bool clientRunning;
    std::string boxes;
    std::optional<uint32_t> created = std::nullopt;  // of a patch archive the search made
    bool barePatch = false;                          // the updater without a package behind it
  };
  const std::string game = Game();
  const auto viaSetting = [this, game] {
    SetInstallFolder(game);
    MakeArchive("Data/Data.qlp", 502);
    WriteWholeFile(InGame("Client.exe"), "MZ client");
  };
  using app_testing::RefusalScene;
  std::vector<Row> rows;
  for (const app_testing::RefusalScenario& shared : app_testing::kRefusals) {
    Row row{shared.name, [] {}, "elsewhere", false, ""};
    switch (shared.scene) {
      case RefusalScene::nothingAnywhere:
        break;
      case RefusalScene::settingClientRunning:
        row.prepare = viaSetting;
        row.clientRunning = true;
        break;
      case RefusalScene::settingNoClient:
        row.prepare = [&] {
          viaSetting();
          fs::remove(InGame("Client.exe"));
        };
        break;
      case RefusalScene::settingNoArchive:
        row.prepare = [&] {
          viaSetting();
          fs::remove(InGame("Data/Data.qlp"));
        };
        break;
      case RefusalScene::installedBelowRange:
        row.prepare = [this] { MakeArchive("Data/Data.qlp", 501); };
        row.runIn = "game";
        break;
      case RefusalScene::noPackage:
        row.prepare = [this] { MakeArchive("Data/Data.qlp", 502); };
        row.runIn = "game";
        row.barePatch = true;
        break;
    }
    for (const app_testing::ExpectedBox& box : {shared.first, shared.second}) {
      if (box.text) row.boxes += box.notice ? NoticeBox(box.text) : Box(box.text);
    }
    if (shared.created != 0) row.created = shared.created;
    rows.push_back(row);
  }
  rows.push_back({"a setting's key without the value",
                  [this] { fs::create_directories(scratch_ / "config/Quill"); }, "elsewhere", false,
                  Box(kGameFolderNotFound)});
  rows.push_back({"a setting's value longer than 512 bytes",
                  [&] {
                    viaSetting();
                    SetInstallFolder((game + '\0').append(512 - game.size(), 'x'));
                  },
                  "elsewhere", false, Box(kGameFolderNotFound)});
  rows.push_back({"the setting's folder, where no patch archive can be created",
                  [&] {
                    viaSetting();
                    fs::create_directories(PatchArchive() + "/in the way");
                  },
                  "elsewhere", false, Box(kGameFolderNotFound)});
  const std::string patch = MakePatch("usual", 502, 503);
  const std::string bare = WritePatch("bare", ReadWholeFile(UPDATER_PATH));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeFolders();
    row.prepare();
    const Snapshot before = Everything();
    std::optional<RunningClient> client;
    if (row.clientRunning) client.emplace(InGame("Client.exe"));

    const RunResult run = Run(row.barePatch ? bare : patch, row.runIn);
    EXPECT_EQ(run.exitCode, kExitCancelled);
    EXPECT_EQ(run.err, row.boxes);
    EXPECT_EQ(run.out, "");
    Snapshot expected = before;
    if (row.created) {
      archive::ResourceArchive fresh;
      ASSERT_TRUE(fresh.CreateEmpty(scratch_ / "fresh.qlp", *row.created));
      expected["game/Data/Patch0.qlp"] = ReadWholeFile(scratch_ / "fresh.qlp");
    }
    EXPECT_EQ(Differences(expected, Everything()), Lines{});
  }
}

// The patch applies to installed versions from its minimum up to, not including, its new one
// (the rows are shared with the Windows scenarios).
TEST_F(UpdaterConsole, VersionGateAdmitsExactlyTheRangeOfThePatch) {
  using app_testing::kGateNewVersion;
  const std::map<uint32_t, std::string> patches = {{502, MakePatch("usual", 502, kGateNewVersion)},
                                                   {500, MakePatch("gap", 500, kGateNewVersion)}};
  for (const app_testing::VersionGateScenario& row : app_testing::kVersionGate) {
    SCOPED_TRACE("patch " + std::to_string(row.minVersion) + " to 503, installed " +
                 std::to_string(row.installed));
    MakeFolders();
    MakeArchive("Data/Patch0.qlp", row.installed);
    const Snapshot before = Everything();

    const RunResult run = Run(patches.at(row.minVersion));
    if (row.admitted) {
      EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
      EXPECT_EQ(run.out, kUsualLines);
      ExpectUsualUpdate(row.installed, before);
    } else {
      ExpectStoppedWithoutAWrite(run, kExitCancelled, Box(kWrongVersion), before);
    }
  }
}

TEST_F(UpdaterConsole, TheSamePatchRunTwiceIsRefusedTheSecondTime) {
  const std::string patch = MakePatch("usual", 502, 503);
  MakeArchive("Data/Data.qlp", 502);
  const Snapshot original = Everything();
  ASSERT_EQ(Run(patch).exitCode, kExitSuccess);
  ExpectUsualUpdate(502, original);

  const Snapshot updated = Everything();
  const RunResult again = Run(patch);
  EXPECT_EQ(again.exitCode, kExitCancelled);
  EXPECT_EQ(again.err, Box(kWrongVersion));
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(Differences(updated, Everything()), Lines{});
}

// Each row damages a good patch in another way. The package is checked whole before anything is
// written: one box, exit code 1, and the installation the same byte for byte.
TEST_F(UpdaterConsole, DamagedOrTruncatedPatchIsRefusedWithTheInstallationUnchanged) {
  const Bytes good = ReadWholeFile(MakePatch("usual", 502, 503));
  const std::size_t length = good.size(), count = UsualFiles().size();
  ASSERT_EQ(Field(good, length - 4), count);
  const auto record = [&](std::size_t index) { return length - 16 - 132 * (count - index); };
  const auto streamStart = [&](std::size_t index) { return Field(good, record(index) + 128); };
  const auto streamEnd = [&](std::size_t index) {
    return streamStart(index) + Field(good, record(index) + 124);
  };
  const auto setPath = [&](Bytes& p, std::size_t index, const std::string& path) {
    std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(record(index)), 120, 0);
    std::copy(path.begin(), path.end(), p.begin() + static_cast<std::ptrdiff_t>(record(index)));
  };
  struct Row {
    const char* name;
    std::function<void(Bytes&)> spoil;
  } rows[] = {
      {"a flipped byte in the middle of a stream",
       [&](Bytes& p) { p[(streamStart(1) + streamEnd(1)) / 2] ^= 0x55; }},
      {"a flipped byte in the last stream's checksum", [&](Bytes& p) { p[streamEnd(3) - 1] ^= 1; }},
      {"cut short: the footer is gone", [](Bytes& p) { p.resize(p.size() - 7); }},
      {"cut inside the last stream, directory and footer kept",
       [&](Bytes& p) {
         p.erase(p.begin() + static_cast<std::ptrdiff_t>(streamStart(3) + 10),
                 p.begin() + static_cast<std::ptrdiff_t>(streamEnd(3)));
       }},
      {"a recorded size one byte too large",
       [&](Bytes& p) { platform::StoreLE32(&p[record(1) + 120], 288'658 + 1); }},
      {"a recorded size one byte too small",
       [&](Bytes& p) { platform::StoreLE32(&p[record(1) + 120], 288'658 - 1); }},
      {"a path leading out of the installation", [&](Bytes& p) { setPath(p, 3, "../readme.txt"); }},
      {"a device name as a path", [&](Bytes& p) { setPath(p, 2, "Sound/AUX.wav"); }},
      {"a name too long for the patch archive",
       [&](Bytes& p) { setPath(p, 1, "Data/" + std::string(115, 'x')); }},
      // Names that can never land, or that would land on the patcher's own files.
      {"a folder's name, no file name", [&](Bytes& p) { setPath(p, 3, "Docs/."); }},
      {"a path both a file and a folder",
       [&](Bytes& p) {
         setPath(p, 2, "Docs/x");
         setPath(p, 3, "docs/X/y.txt");
       }},
      {"the patch archive by a disk-bound name",
       [&](Bytes& p) { setPath(p, 3, "./Data/Patch0.qlp"); }},
      {"the base archive by a disk-bound name",
       [&](Bytes& p) { setPath(p, 3, "./Data/Data.qlp"); }},
      {"the journal by a disk-bound name",
       [&](Bytes& p) { setPath(p, 3, "/data/patch0.qlp.journal"); }},
      {"another entry's staging name", [&](Bytes& p) { setPath(p, 2, "readme.txt.updating"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeFolders();
    MakeArchive("Data/Patch0.qlp", 502);
    WriteWholeFile(InGame("readme.txt"), "the old readme");
    Bytes damaged = good;
    row.spoil(damaged);
    const std::string patch = WritePatch("damaged", damaged);
    const Snapshot before = Everything();

    // A bad name is refused by the check of the directory before the update begins; a damaged
    // stream by the update's own inflate, after the lines of the entries before it, and rolled
    // back. The refusal and the installation are the same either way.
    const RunResult run = Run(patch);
    EXPECT_EQ(run.exitCode, kExitCancelled);
    EXPECT_EQ(run.err, Box(kInvalidUpdateFile));
    EXPECT_EQ(Differences(before, Everything()), Lines{});
  }
}

// The rows are shared with the Windows scenarios: names that Windows reads as the patcher's own
// files, as a file and a folder at once, or cannot hold at all. The native program must refuse
// them as the Windows one does, before the first write. mkpatch refuses such names, so the
// package writer makes these patches behind the built updater.
TEST_F(UpdaterConsole, NamesWindowsReadsOtherwiseAreRefusedBeforeTheFirstWrite) {
  const Bytes updater = ReadWholeFile(UPDATER_PATH);
  for (const app_testing::HostileNameScenario& shared : app_testing::kHostileNames) {
    SCOPED_TRACE(shared.name);
    MakeFolders();
    MakeArchive("Data/Data.qlp", 502);
    MakeArchive("Data/Patch0.qlp", 502);
    WriteWholeFile(InGame("readme.txt"), "the old readme");
    std::vector<package_testing::FileSpec> files = {{"Data/Item/Item.dat", SampleBytes(3000, 1)},
                                                    {"readme.txt", SampleBytes(400, 4)}};
    for (const char* path : shared.paths) {
      if (path) files.push_back({path, SampleBytes(14, 5)});
    }
    const std::string patch = WritePatch("hostile", package_testing::PackageBytes(files, updater));
    const Snapshot before = Everything();

    const RunResult run = Run(patch);
    ExpectStoppedWithoutAWrite(run, kExitCancelled, Box(kInvalidUpdateFile), before);
  }
}

// A local installation counts as found even when its patch archive cannot be made or opened; the
// update then stops before it writes anything and says that the installation cannot be written
// (as where only an administrator may write).
TEST_F(UpdaterConsole, PatchArchiveThatCannotBeCreatedOrOpenedFailsTheUpdateWithoutAWrite) {
  // An archive that cannot be opened for writing is the folder's or another program's; a damaged
  // one is named as such, with the file.
  const std::string damaged = "游戏数据文件已损坏，请重新安装游戏：Data/Patch0.qlp";
  struct Row {
    const char* name;
    std::function<void()> prepare;
    std::string box = kInstallationNotWritable;
  };
  const Row rows[] = {
      {"a folder named Patch0.qlp in the way",
       [this] {
         MakeArchive("Data/Data.qlp", 502);
         fs::create_directories(PatchArchive() + "/in the way");
       }},
      {"a pipe named Patch0.qlp, beside the base archive: no wait for a writer",
       [this] {
         MakeArchive("Data/Data.qlp", 502);
         pipe_.emplace(PatchArchive());
       }},
      {"an archive whose index offset is 0: the header is no index",
       [this] { DamagedIndexOffset(0); }, damaged},
      {"an archive whose index offset lies past its end",
       [this] { DamagedIndexOffset(0x10000000); }, damaged},
      {"an archive whose index offset is 0xFFFFFFFF", [this] { DamagedIndexOffset(0xFFFFFFFFu); },
       damaged},
      {"a Patch0.qlp that is no archive, though it names version 502",
       [this] {
         Bytes header(20, 0xEE);
         platform::StoreLE32(&header[8], 502);
         WriteWholeFile(PatchArchive(), header);
       },
       damaged},
  };
  const std::string patch = MakePatch("usual", 502, 503);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pipe_.reset();
    MakeFolders();
    row.prepare();
    const Snapshot before = Everything();

    const RunResult run = Run(patch);
    ExpectStoppedWithoutAWrite(run, kExitUpdateFailed, Box(row.box), before);
  }
}

// A plain file that cannot be written fails the whole update: nothing of it stays, so the same
// patch can be run again once the way is clear, and then finishes.
TEST_F(UpdaterConsole, AFailedEntryIsReportedLeavesTheVersionAndTheSamePatchFinishesLater) {
  const std::string patch = MakePatch("usual", 502, 503);
  MakeArchive("Data/Data.qlp", 502);
  const Snapshot original = Everything();
  fs::create_directories(InGame("readme.txt/in the way"));

  const RunResult failed = Run(patch);
  EXPECT_EQ(failed.exitCode, kExitUpdateFailed);
  EXPECT_EQ(failed.err, Box(app_testing::kFolderInTheWayOfReadmeText));
  EXPECT_EQ(failed.out, kProcessing + "Client.dll\n" + kFinished + "\n" + kProcessing +
                            "Item.dat\n" + kFinished + "\n" + kProcessing + "a.wav\n" + kFinished +
                            "\n" + kProcessing + "readme.txt\n")
      << "the line keeps the name of the entry that failed";
  const Bytes archive = ReadWholeFile(PatchArchive());
  EXPECT_EQ(Field(archive, 8), 502u) << "a failed update must not claim the new version";
  EXPECT_EQ(IndexOf(archive), Lines{kUsualIndex.front()}) << "the failed update left a file";
  EXPECT_FALSE(PathExists(InGame("Sound/a.wav"))) << "the failed update left a plain file";

  fs::remove_all(InGame("readme.txt"));
  const RunResult again = Run(patch);
  EXPECT_EQ(again.exitCode, kExitSuccess) << again.err;
  EXPECT_EQ(again.out, kUsualLines);
  ExpectUsualUpdate(502, original);
}

// A file error ends the handler it happens in: a box naming the file, no OK, exit code 2. The
// update was not recorded as done, so the same patch runs again.
TEST_F(UpdaterConsole, AFileErrorIsShownNamingTheFileAndTheSamePatchRunsAgain) {
  const std::string patch = MakePatch("usual", 502, 503);
  MakeArchive("Data/Data.qlp", 502);
  const Snapshot original = Everything();
  // The disk fills up while Item.dat goes into the patch archive.
  RunResult failed;
  {
    const FileSizeLimit full(kRoomForTheFirstFile);
    failed = Run(patch);
  }
  EXPECT_EQ(failed.exitCode, kExitFileError);
  EXPECT_EQ(failed.err, Box("文件操作失败：Data/Patch0.qlp（File too large）"));
  EXPECT_EQ(failed.out,
            kProcessing + "Client.dll\n" + kFinished + "\n" + kProcessing + "Item.dat\n");
  const Bytes archive = ReadWholeFile(PatchArchive());
  EXPECT_EQ(Field(archive, 8), 502u) << "an update stopped by a file error claims the new version";
  EXPECT_FALSE(PathExists(InGame("readme.txt"))) << "a file of an update that stopped";
  EXPECT_EQ(IndexOf(archive), Lines{kUsualIndex.front()}) << "the stopped update left a file";
  EXPECT_EQ(archive.size(), 2'097'226u) << "the stopped update left bytes behind the notice";
  EXPECT_FALSE(PathExists(PatchArchive() + ".journal"));

  const RunResult again = Run(patch);
  EXPECT_EQ(again.exitCode, kExitSuccess) << again.err;
  EXPECT_EQ(again.out, kUsualLines);
  ExpectUsualUpdate(502, original);
}

// A link planted in the installation, at a name the update writes or creates, is replaced by the
// file of that name; nothing is made, truncated or written where it points.
TEST_F(UpdaterConsole, PlantedLinksAreReplacedAndNothingOutsideTheInstallationIsWritten) {
  struct Row {
    const char* name;
    std::string link;    // in the installation
    std::string target;  // in the unrelated folder
    std::optional<std::string> targetText;
    bool givesWay = true;  // the update writes at the link's name; otherwise it stays as it is
  };
  const Row rows[] = {
      // A staged file's name carries a tag of its update, so a name planted in advance is never
      // the one the update writes: the link stays, and nothing is written through it.
      {"at readme.txt and \".updating\", to a file outside", "readme.txt.updating", "victim.txt",
       "the player's notes", false},
      {"at readme.txt itself, to a file outside", "readme.txt", "victim.txt", "the player's notes"},
      {"a dangling one at Data/Patch0.qlp", "Data/Patch0.qlp", "made.qlp", std::nullopt},
      {"at Data/Patch0.qlp, to a short file outside", "Data/Patch0.qlp", "notes.txt", "short"},
  };
  const std::string patch = MakePatch("usual", 502, 503);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeFolders();
    MakeArchive("Data/Data.qlp", 502);
    const std::string target = scratch_ / ("elsewhere/" + row.target);
    if (row.targetText) WriteWholeFile(target, *row.targetText);
    fs::create_directories(fs::path(InGame(row.link)).parent_path());
    fs::create_symlink(target, InGame(row.link));
    Snapshot before = Everything();
    if (row.givesWay) before.erase("game/" + row.link + " -> " + target);

    const RunResult run = Run(patch);
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
    EXPECT_EQ(run.out, kUsualLines);
    EXPECT_EQ(fs::is_symlink(InGame(row.link)), !row.givesWay);
    ExpectUsualUpdate(502, before);
  }
}

// A folder the player moved elsewhere and linked back (a data folder on another drive) is
// followed by the update: its files are updated where the folder now lies, and the link stays.
TEST_F(UpdaterConsole, AFolderThePlayerLinkedIsFollowedByTheUpdate) {
  const std::string patch = MakePatch("usual", 502, 503);
  MakeArchive("Data/Data.qlp", 502);
  const std::string moved = scratch_ / "elsewhere/Sound";
  fs::create_directories(moved);
  WriteWholeFile(moved + "/old.wav", "an old sound");  // what the player had there
  fs::create_directory_symlink(moved, InGame("Sound"));

  const RunResult run = Run(patch);
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, kUsualLines);
  EXPECT_TRUE(fs::is_symlink(InGame("Sound")));
  EXPECT_EQ(ReadWholeFile(moved + "/a.wav"), UsualFile("Sound/a.wav").bytes);
  const std::string old = "an old sound";
  EXPECT_EQ(ReadWholeFile(moved + "/old.wav"), Bytes(old.begin(), old.end()));
}

// Only regular files are read or written: a pipe where a file is expected fails at once, with
// the refusal that the file's absence or damage would get.
TEST_F(UpdaterConsole, APipeInPlaceOfAFileFailsAtOnceInsteadOfHoldingTheUpdate) {
  struct Row {
    const char* name;
    std::string pipe;  // relative to the scratch folder
    std::string runIn;
    int exitCode;
    std::string boxes;
  };
  const Row rows[] = {
      {"at a plain file of the patch", "game/readme.txt", "game", kExitUpdateFailed,
       Box("文件操作失败：readme.txt（不是普通文件）")},
      {"as the installation folder setting", "config/Quill/CurrentPath", "elsewhere",
       kExitCancelled, Box(kGameFolderNotFound)},
  };
  const std::string patch = MakePatch("usual", 502, 503);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeFolders();
    MakeArchive("Data/Data.qlp", 502);
    fs::create_directories(fs::path(scratch_ / row.pipe).parent_path());
    const WaitingPipe pipe(scratch_ / row.pipe);
    const Snapshot before = Everything();

    const RunResult run = Run(patch, row.runIn);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(run.err, row.boxes);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(scratch_ / row.pipe))) << "the pipe was replaced";
    const Snapshot after = Everything();
    for (const std::string& change : Differences(before, after)) {
      EXPECT_TRUE(change.starts_with("added game/") || change.starts_with("changed game/"))
          << change << ": outside the installation, or something of it lost";
    }
  }
}

// A name from the package is shown on the information line with its control bytes escaped, so
// it stays one line and sends the terminal nothing. Such names can only be names in the patch
// archive (a plain file's name holding a control byte is refused, since Windows cannot hold it),
// where they are stored as they are. mkpatch refuses them, so the package writer makes the patch.
TEST_F(UpdaterConsole, NamesWithLineBreaksOrEscapesAreShownEscapedOnOneLine) {
  const std::vector<package_testing::FileSpec> files = {
      {"Data/\x1B[2Jclear.wav", SampleBytes(100, 5)}, {"Data/two\nlines.wav", SampleBytes(200, 6)}};
  const std::string patch =
      WritePatch("names", package_testing::PackageBytes(files, ReadWholeFile(UPDATER_PATH)));
  MakeArchive("Data/Data.qlp", 502);

  const RunResult run = Run(patch);
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, kProcessing + "\\x1B[2Jclear.wav\n" + kFinished + "\n" + kProcessing +
                         "two\\x0Alines.wav\n" + kFinished + "\n");
  const Bytes archive = ReadWholeFile(PatchArchive());
  for (const package_testing::FileSpec& file : files)
    EXPECT_EQ(archive_testing::StoredFile(archive, file.path), file.contents);
}

// 運 is DF 5C in GBK, whose second byte is the byte of '\'. The names of the native build are
// GBK, so a folder named 運 is one folder, on the way to the installation (the setting's value
// ends in it) and in a package's path (Docs/運行/), as on a Chinese Windows.
TEST_F(UpdaterConsole, AFolderNameWhoseTrailByteIs0x5CStaysOneFolder) {
  const std::string yun = "\xDF\x5C", yunXing = "\xDF\x5C\xD0\xD0";  // 運, 運行 in GBK
  const std::string installation = scratch_ / ("elsewhere/" + yun);
  const std::vector<PatchFile> files = {{"Data/Item/Item.dat", SampleBytes(1000, 1)},
                                        {"Docs/運行/a.txt", SampleBytes(100, 2)}};
  const std::string patch = MakePatch("yun", 502, 503, files);
  fs::create_directories(installation + "/Data");
  archive::ResourceArchive base;
  ASSERT_TRUE(base.CreateEmpty(installation + "/Data/Data.qlp", 502));
  WriteWholeFile(installation + "/Client.exe", "MZ client");  // not running
  SetInstallFolder(installation);

  const RunResult run = Run(patch, "config");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWholeFile(installation + "/Docs/" + yunXing + "/a.txt"), files[1].bytes);
  const Bytes archive = ReadWholeFile(installation + "/Data/Patch0.qlp");
  EXPECT_EQ(archive_testing::StoredFile(archive, "Data/Item/Item.dat"), files[0].bytes);
  EXPECT_EQ(Everything().count("elsewhere/\xDF/"), 0u) << "a folder cut at the trail byte";
}

// Started by the launcher, the updater ends right after the update with 43981, failed entry or
// not; refusals and file errors end it as in the normal mode. The rows of the shared table, then
// file errors that only this system can make.
TEST_F(UpdaterConsole, LauncherModeEndsWith43981OnlyAfterTheUpdateRan) {
  struct Row {
    std::string name;
    std::string word;
    std::function<void()> prepare;
    int exitCode;
    std::string boxes;
    bool updated;
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
  };
  std::vector<Row> rows;
  for (const app_testing::LauncherScenario& shared : app_testing::kLauncherMode) {
    std::function<void()> prepare = [] {};
    if (shared.situation == app_testing::LauncherSituation::folderInTheWayOfReadme) {
      prepare = [this] { fs::create_directories(InGame("readme.txt/in the way")); };
    } else if (shared.situation == app_testing::LauncherSituation::patchArchiveAlreadyNew) {
      prepare = [this] { MakeArchive("Data/Patch0.qlp", 503); };
    }
    rows.push_back(
        {shared.name, shared.word, prepare,
         shared.end == app_testing::LauncherEnd::launcherExit ? kExitLauncher : kExitCancelled,
         shared.box ? Box(shared.box) : "", shared.updated});
  }
  rows.push_back({"a file error while updating", "/Launcher", [] {}, kExitFileError,
                  Box("文件操作失败：Data/Patch0.qlp（File too large）"), false,
                  kRoomForTheFirstFile});
  rows.push_back({"a file error while searching", "/Launcher",
                  [this] {
                    fs::remove(PatchArchive());
                    fs::create_symlink("/proc/self/mem", PatchArchive());
                  },
                  kExitFileError, Box("文件操作失败：Data/Patch0.qlp（Input/output error）"),
                  false});
  const std::string patch = MakePatch("usual", 502, 503);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeFolders();
    MakeArchive("Data/Data.qlp", 502);
    row.prepare();
    const Snapshot before = Everything();

    std::optional<FileSizeLimit> full;
    if (row.fileSizeLimit) full.emplace(*row.fileSizeLimit);
    const RunResult run = Run(patch, "game", {row.word});
    full.reset();
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(run.err, row.boxes);
    if (row.updated) {
      EXPECT_EQ(run.out, kUsualLines);
      ExpectUsualUpdate(502, before);
    }
  }
}

// The log goes to $XDG_STATE_HOME/Quill/updater.log, and nothing of it into the installation or
// beside it. Each run's first line names the program, the run mode and the build: the built
// updater alone in each mode, then a patch that updates the installation.
TEST_F(UpdaterConsole, TheLogIsKeptInTheStateFolderAndNamesEachRun) {
  struct Row {
    const char* name;
    std::string program;
    std::string runIn;
    Lines words;
    const char* mode;
  };
  MakeArchive("Data/Data.qlp", 502);
  const std::string patch = fs::canonical(MakePatch("usual", 502, 503));
  const std::string updater = fs::canonical(UPDATER_PATH);
  const Row rows[] = {
      {"the updater alone in test mode", updater, "game", {"/test"}, "test"},
      {"the updater alone, where no installation is", updater, "elsewhere", {}, "normal"},
      {"the updater alone, from the launcher", updater, "elsewhere", {"/Launcher"}, "launcher"},
      {"a patch that updates the installation", patch, "game", {}, "normal"},
  };
  const std::string log = scratch_ / "state/Quill/updater.log";
  Lines starts;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Snapshot before = Everything();
    const RunResult run = Run(row.program, row.runIn, row.words);
    if (row.program == patch) {
      EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
      ExpectUsualUpdate(502, before);
    } else {
      EXPECT_EQ(Differences(before, Everything()), Lines{});
    }
    starts.push_back("start " + row.program + ", mode " + row.mode + ", build native");

    Lines logged;
    const Bytes bytes = ReadWholeFile(log);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    for (std::string read; std::getline(text, read);) {
      const std::optional<std::string> logText = testing_support::LogLineText(read);
      ASSERT_TRUE(logText) << "a line that is not whole: " << read;
      if (logText->starts_with("start ")) logged.push_back(*logText);
    }
    EXPECT_EQ(logged, starts);
  }
  std::vector<std::string> files;
  for (const auto& [name, bytes] : FilesBelow(scratch_ / "state"))
    files.push_back(name);
  EXPECT_EQ(files, Lines{"Quill/updater.log"});
}

// Every failure that stops an update is told truly: the box says what happened and names the file
// where there is one, the exit code tells the kind of end, and the log has a line with the reason
// (the system's where it gave one). Nothing of the update stays.
TEST_F(UpdaterConsole, EveryFailureSaysWhatAndWhyInTheBoxTheExitCodeAndTheLog) {
  struct Row {
    const char* name;
    std::function<void()> prepare;
    std::string box;
    int exitCode;
    std::string logged;  // a part of a line of the log
    bool fullDisk = false;
  };
  const std::string usual = MakePatch("usual", 502, 503);
  // big.bin made by a delta from the version the player should have, but the player's differs.
  Bytes big = SampleBytes(200'000, 7);
  WriteWholeFile(scratch_ / "sources/502/big.bin", big);
  big[1000] ^= 0x55;
  WriteWholeFile(scratch_ / "sources/503/big.bin", big);
  fs::create_directories(scratch_ / "patches/delta");
  const RunResult madeDelta = RunProgram(
      MKPATCH_PATH,
      {"--stub", UPDATER_PATH, "--new", "503", "--min", "502", "--from", scratch_ / "sources/502",
       "-o", scratch_ / "patches/delta/Patch7.exe", scratch_ / "sources/503"},
      scratch_.path());
  ASSERT_EQ(madeDelta.exitCode, 0) << madeDelta.err;
  ASSERT_NE(madeDelta.out.find("delta"), std::string::npos) << madeDelta.out;
  Bytes damaged = ReadWholeFile(usual);
  const std::size_t length = damaged.size(), count = UsualFiles().size();
  const uint32_t lastStream = Field(damaged, length - 16 - 132 + 128);
  damaged[lastStream + 2] ^= 0x55;  // inside the stream of readme.txt, the last entry
  const std::string damagedPatch = WritePatch("damaged", damaged);
  (void)count;

  std::optional<RunningClient> holder;
  std::string program;
  const Row rows[] = {
      {"the patch archive's index is damaged",
       [&] {
         MakeArchive("Data/Data.qlp", 502);
         DamagedIndexOffset(0);
         program = usual;
       },
       "游戏数据文件已损坏，请重新安装游戏：Data/Patch0.qlp", kExitUpdateFailed,
       "./Data/Patch0.qlp is damaged: its index overlaps its header"},
      {"another update holds the patch archive",
       [&] {
         MakeArchive("Data/Patch0.qlp", 502);
         holder.emplace(PatchArchive());
         program = usual;
       },
       "另一个更新程序正在运行，请等它结束后再试", kExitUpdateFailed,
       "another program holds ./Data/Patch0.qlp"},
      {"the disk fills up during the update",
       [&] {
         MakeArchive("Data/Patch0.qlp", 502);
         program = usual;
       },
       "文件操作失败：Data/Patch0.qlp（File too large）", kExitFileError,
       "file error: cannot write ./Data/Patch0.qlp: File too large", true},
      {"a stream of the patch is damaged",
       [&] {
         MakeArchive("Data/Patch0.qlp", 502);
         program = damagedPatch;
       },
       kInvalidUpdateFile, kExitCancelled, "the stream of readme.txt is damaged"},
      {"a file the delta is made from is not the one the player has",
       [&] {
         MakeArchive("Data/Patch0.qlp", 502);
         WriteWholeFile(InGame("big.bin"), SampleBytes(200'000, 8));
         program = scratch_ / "patches/delta/Patch7.exe";
       },
       app_testing::kWrongBaseFileText + std::string("big.bin"), kExitUpdateFailed, "big.bin"},
  };
  const std::string log = scratch_ / "state/Quill/updater.log";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeFolders();
    fs::remove_all(scratch_ / "state");
    holder.reset();
    row.prepare();
    const Snapshot before = Everything();
    RunResult run;
    if (row.fullDisk) {
      const FileSizeLimit full(kRoomForTheFirstFile);
      run = Run(program);
    } else {
      run = Run(program);
    }
    holder.reset();
    EXPECT_EQ(run.err, Box(row.box));
    EXPECT_EQ(run.exitCode, row.exitCode);
    const Bytes logged = ReadWholeFile(log);
    const std::string text(logged.begin(), logged.end());
    EXPECT_NE(text.find(row.logged), std::string::npos) << text;
    EXPECT_NE(text.find("box: " + row.box + "\n"), std::string::npos) << text;
    EXPECT_EQ(Differences(before, Everything()), Lines{}) << "a failed update changed something";
  }
}

}  // namespace
