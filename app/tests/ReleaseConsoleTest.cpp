// One patch for several releases, end to end on the console: the releases 500 to 503 of the shared
// table (app/testing/ReleaseScenarios.h) written to disk, installations at 500 (made with the
// built qlp), 501 and 502 (made from it with the earlier releases' patches), and one patch made by
// the built mkpatch with `--from 500=... --from 501=... --from 502=...`. Boxes come out on stderr
// as "CAPTION: TEXT" with their line breaks escaped; see UpdaterConsoleTest.cpp for the exit codes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "app/testing/ReleaseScenarios.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;
using namespace app_testing;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr int kExitSuccess = 0, kExitCancelled = 1, kExitUpdateFailed = 3;
constexpr uint64_t kMegabyte = 1024 * 1024;

// Every patch is "Patch7.exe": the program's own boxes carry the caption "Patch7".
std::string Box(const std::string& text) {
  return "Patch7: " + text + "\n";
}

// A tmpfs of `size` mounted at `folder` for the object's lifetime, where this process may mount.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
    fs::create_directories(folder);
    if (::geteuid() != 0) {
      reason_ = "mounting a small disk needs root";
    } else if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (reason_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Why there is no disk; empty when it is mounted.
  const std::string& reason() const { return reason_; }
  uint64_t FreeBytes() const {
    struct statvfs st;
    if (::statvfs(folder_.c_str(), &st) != 0) throw std::runtime_error("cannot statvfs");
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }

 private:
  std::string folder_;
  std::string reason_;
};

// A run of the release patch in an installation of release 500 on a small disk of its own.
struct SmallDiskRun {
  Snapshot before, after;      // the disk: the installation game/ and the other files beside it
  uint64_t freeMegabytes = 0;  // what the disk had free before the run, rounded down
  RunResult run;
};

class ReleaseConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t version = kFirstRelease; version <= kNewRelease; ++version)
      WriteRelease(Release(version), version);
    fs::create_directories(scratch_ / "config");
  }

  std::string Release(uint32_t version) const {
    return scratch_ / ("releases/" + std::to_string(version));
  }

  // Makes patches/NAME/Patch7.exe with the built mkpatch, once: `--new newVersion --min
  // minVersion`, a `--from V=...` for every release in `from`, and `extra` options. (Made again,
  // the kernel might still count a patch that just ran as a running program and refuse to write
  // it.)
  std::string MakePatch(const std::string& name, uint32_t newVersion, uint32_t minVersion,
                        const std::vector<uint32_t>& from, const Lines& extra = {}) {
    const std::string patch = scratch_ / ("patches/" + name + "/Patch7.exe");
    if (!made_.insert(name).second) return patch;
    fs::create_directories(fs::path(patch).parent_path());
    Lines arguments = {"--stub", UPDATER_PATH,
                       "--new",  std::to_string(newVersion),
                       "--min",  std::to_string(minVersion),
                       "-o",     patch};
    for (const uint32_t version : from) {
      arguments.push_back("--from");
      arguments.push_back(std::to_string(version) + "=" + Release(version));
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(Release(newVersion));
    const RunResult made = RunProgram(MKPATCH_PATH, arguments, scratch_.path());
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    return patch;
  }
  // The patch of every release: from 500, 501 and 502 to 503.
  std::string ReleasePatch(const Lines& extra = {}) {
    return MakePatch(extra.empty() ? "releases" : "releases-fallback", kNewRelease, kFirstRelease,
                     {500, 501, 502}, extra);
  }

  RunResult Run(const std::string& patch, const std::string& folder, const Lines& words = {}) {
    return RunProgram(patch, words, folder,
                      {"XDG_CONFIG_HOME=" + (scratch_ / "config"),
                       "XDG_STATE_HOME=" + (scratch_ / "state")});  // the log, too
  }

  // The installation of release `version` in `game`: release 500 made with qlp, then each later
  // release's own patch from the one before (501's removes Client/Legacy.ui).
  void Install(const std::string& game, uint32_t version) {
    fs::create_directories(game);
    InstallFirstRelease(QLP_PATH, game, scratch_ / "qlp-files");
    for (uint32_t next = kFirstRelease + 1; next <= version; ++next) {
      const std::string patch = MakePatch(std::to_string(next), next, next - 1, {next - 1});
      const RunResult run = Run(patch, game);
      ASSERT_EQ(run.exitCode, kExitSuccess) << "the patch to " << next << ": " << run.err;
    }
    ExpectRelease(game, version, ReadWholeFile(game + "/Data/Data.qlp"));
  }

  // `game` holds release `version` and nothing else: the patch archive at that version with
  // exactly the release's archive-bound files (at 503 also the record the base archive holds),
  // each plain file of the release, the client, the untouched base archive `baseArchive`, and no
  // other file or folder (no journal, no staged file, no emptied folder).
  void ExpectRelease(const std::string& game, uint32_t version, const Bytes& baseArchive) {
    SCOPED_TRACE("at release " + std::to_string(version));
    ReleaseTree archiveFiles;
    if (version == kNewRelease) archiveFiles = ArchiveAfterUpdate();
    const std::string client = "MZ client";
    Snapshot expected = {{"Client.exe", Bytes(client.begin(), client.end())},
                         {"Data/", {}},
                         {"Data/Data.qlp", baseArchive}};
    for (const auto& [name, bytes] : ReleaseFiles(version)) {
      if (IsArchiveBoundName(name)) {
        if (version != kNewRelease) archiveFiles[name] = bytes;
        continue;
      }
      expected[name] = bytes;
      for (fs::path folder = fs::path(name).parent_path(); !folder.empty();
           folder = folder.parent_path())
        expected[folder.string() + "/"] = {};
    }
    const Bytes archive = ReadWholeFile(game + "/Data/Patch0.qlp");
    expected["Data/Patch0.qlp"] = archive;
    EXPECT_EQ(Differences(expected, TakeSnapshot(game)), Lines{});

    EXPECT_EQ(archive_testing::HeaderOf(archive).version, version);
    Lines names;
    for (const archive::ArchiveIndexEntry& record : archive_testing::IndexOf(archive)) {
      if (record.name != "Quillmarks") names.push_back(record.name);
    }
    std::sort(names.begin(), names.end());
    Lines expectedNames;
    for (const auto& [name, bytes] : archiveFiles) {
      expectedNames.push_back(name);
      EXPECT_EQ(archive_testing::StoredFile(archive, name), bytes) << name;
    }
    EXPECT_EQ(names, expectedNames) << "the patch archive's records";
    const RunResult checked = RunProgram(QLP_PATH, {"check", game + "/Data/Patch0.qlp"}, game);
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  }

  // Mounts a tmpfs of 8 MiB, installs release 500 in its folder game/, fills the disk with
  // another file beside the installation until about `free` bytes are left, and runs the release
  // patch in the installation. Nothing when this process may not mount one (the reason in
  // skipReason_).
  std::optional<SmallDiskRun> RunOnSmallDisk(uint64_t free) {
    const std::string patch = ReleasePatch();
    const std::string root = scratch_ / "small", game = root + "/game";
    const SmallDisk disk(root, "8m");
    if (!disk.reason().empty()) {
      skipReason_ = disk.reason();
      return std::nullopt;
    }
    Install(game, kFirstRelease);
    const uint64_t available = disk.FreeBytes();
    if (available <= free) throw std::logic_error("the installation left too little free");
    WriteWholeFile(root + "/other files", Bytes(available - free, 0));
    SmallDiskRun result;
    result.before = TakeSnapshot(root);
    result.freeMegabytes = disk.FreeBytes() / kMegabyte;
    result.run = Run(patch, game);
    result.after = TakeSnapshot(root);
    return result;
  }

  ScratchFolder scratch_;
  std::set<std::string> made_;  // the patches made, by name
  std::string skipReason_;
};

TEST_F(ReleaseConsole, EveryInstalledReleaseEndsAtExactlyTheNewRelease) {
  const std::string patch = ReleasePatch();
  for (const uint32_t version : {500u, 501u, 502u}) {
    const std::string game = scratch_ / ("game-" + std::to_string(version));
    ASSERT_NO_FATAL_FAILURE(Install(game, version));
    const Bytes baseArchive = ReadWholeFile(game + "/Data/Data.qlp");

    const RunResult run = Run(patch, game);
    EXPECT_EQ(run.exitCode, kExitSuccess) << version << ": " << run.err;
    EXPECT_EQ(run.err, "") << version;
    ExpectRelease(game, kNewRelease, baseArchive);
  }
}

// A file the player changed matches no delta of the patch: without a fallback the update refuses
// before its first write, naming the file; the patch made with --fallback heals it.
TEST_F(ReleaseConsole, AFileThePlayerChangedIsRefusedWithoutTheFallbackAndHealedWithIt) {
  const std::string patch = ReleasePatch(), healing = ReleasePatch({"--fallback"});
  for (const ModifiedFileScenario& row : kModifiedFiles) {
    SCOPED_TRACE(row.name);
    const std::string game = scratch_ / ("game-" + std::string(row.name));
    ASSERT_NO_FATAL_FAILURE(Install(game, 502));
    const Bytes changed = SampleBytes(1'000, 99);
    if (IsArchiveBoundName(row.path)) {
      WriteWholeFile(scratch_ / "changed", changed);
      const RunResult stored = RunProgram(
          QLP_PATH, {"add", game + "/Data/Patch0.qlp", row.path + ("=" + (scratch_ / "changed"))},
          game);
      ASSERT_EQ(stored.exitCode, 0) << stored.err;
    } else {
      WriteWholeFile(game + "/" + row.path, changed);
    }
    const Snapshot before = TakeSnapshot(game);

    const RunResult refused = Run(patch, game);
    EXPECT_EQ(refused.exitCode, kExitUpdateFailed);
    EXPECT_EQ(refused.err, Box(kWrongBaseFileText + std::string(row.path)));
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(Differences(before, TakeSnapshot(game)), Lines{}) << "the refused update wrote";

    const RunResult healed = Run(healing, game);
    EXPECT_EQ(healed.exitCode, kExitSuccess) << healed.err;
    ExpectRelease(game, kNewRelease, before.at("Data/Data.qlp"));
  }
}

// Run with /test in a folder holding release 502 as plain files, the patch unpacks release 503
// there, lists what the update would remove, and removes none of it.
TEST_F(ReleaseConsole, TheTestModeListsTheRemovalsAndRemovesNothing) {
  const std::string patch = ReleasePatch();
  const std::string folder = scratch_ / "unpack";
  WriteRelease(folder, 502);

  const RunResult run = Run(patch, folder, {"/test"});
  EXPECT_EQ(run.exitCode, kExitSuccess);
  std::string list = RemovalListText();
  for (std::size_t at = list.find('\n'); at != std::string::npos; at = list.find('\n', at))
    list.replace(at, 1, "\\x0A");  // the console keeps a box on one line
  EXPECT_EQ(run.err, Box(list) + Box("解压完毕"));
  ReleaseTree expected = ReleaseFiles(kNewRelease);
  for (const auto& [name, bytes] : ReleaseFiles(502))
    expected.emplace(name, bytes);
  EXPECT_EQ(FilesBelow(folder), expected) << "release 503 beside the files it removes";
}

// The update of the 500 installation needs 6 MB; the installation lies on a disk with about 2 MB
// free. The update is refused before anything of it stays, and the box says what it needs.
TEST_F(ReleaseConsole, AnUpdateTheDiskCannotHoldIsRefusedAndChangesNothing) {
  const std::optional<SmallDiskRun> run = RunOnSmallDisk(2'300 * 1024);
  if (!run) GTEST_SKIP() << skipReason_;
  EXPECT_EQ(run->run.exitCode, kExitCancelled);
  const std::string box = Box(NoRoomText(kRoomNeededMegabytes, run->freeMegabytes));
  const std::string needs = box.substr(0, box.find(" MB") + 3);
  EXPECT_TRUE(run->run.err.starts_with(needs) && run->run.err.ends_with(" MB 可用\n"))
      << run->run.err << " is not " << box;
  EXPECT_EQ(run->run.out, "");
  EXPECT_EQ(Differences(run->before, run->after), Lines{});
  for (const auto& [name, bytes] : run->after) {
    EXPECT_FALSE(name.ends_with(".journal") || name.find(".updating") != std::string::npos)
        << name << ": a journal or staged file";
  }
  EXPECT_EQ(run->after.count("game/Data/Map/"), 0u) << "a folder of the update";
}

// The room check asks the disk before the update writes anything: the refusal tells what the
// disk had free when the update began, also where the journal's first copy of the patch
// archive's header and index region (2 MiB) would not fit, and an update the disk holds runs.
TEST_F(ReleaseConsole, TheRoomCheckCountsTheFreeSpaceTheDiskHadBeforeTheJournal) {
  const struct {
    const char* name;
    uint64_t free;
    bool fits;
  } rows[] = {{"2 MB free: the journal's first copy fits", 2'300 * 1024, false},
              {"1 MB free: the journal's first copy does not fit", 1'300 * 1024, false},
              {"6.5 MB free: the update fits", 6'656 * 1024, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<SmallDiskRun> run = RunOnSmallDisk(row.free);
    if (!run) GTEST_SKIP() << skipReason_;
    if (row.fits) {
      EXPECT_EQ(run->run.exitCode, kExitSuccess) << run->run.err;
      EXPECT_TRUE(run->after.at("game/readme.txt") == ReleaseFiles(kNewRelease).at("readme.txt"))
          << "readme.txt is not release 503's";
      continue;
    }
    EXPECT_EQ(run->run.exitCode, kExitCancelled);
    EXPECT_EQ(run->run.err, Box(NoRoomText(kRoomNeededMegabytes, run->freeMegabytes)));
    EXPECT_EQ(Differences(run->before, run->after), Lines{});
  }
}

}  // namespace
