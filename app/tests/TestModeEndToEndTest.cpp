// The test mode end to end through the built programs: mkpatch packs, the patch unpacks. On
// Windows the end-to-end driver of tests/windows runs the same with the real message box.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/ExitCodes.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/WaitingPipe.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class TestModeEndToEnd : public ::testing::Test {
 protected:
  // Packs `files` with mkpatch behind the built updater; returns the patch's path.
  std::string MakePatch(const std::map<std::string, Bytes>& files) {
    for (const auto& [path, bytes] : files)
      WriteWholeFile(scratch_ / ("source/" + path), bytes);
    RunResult made = RunProgram(MKPATCH_PATH,
                                {"--stub", UPDATER_PATH, "--new", "503", "--min", "502", "-o",
                                 scratch_ / "patch", scratch_ / "source"},
                                scratch_.path());
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return scratch_ / "patch";
  }
  // Runs `program` in "unpack/", its log kept in the scratch folder's "state/".
  RunResult RunUnpack(const std::string& program, const std::vector<std::string>& words) {
    return RunProgram(program, words, scratch_ / "unpack",
                      {"XDG_STATE_HOME=" + (scratch_ / "state")});
  }

  ScratchFolder scratch_;
};

TEST_F(TestModeEndToEnd, UnpacksEveryFileByteForByteIntoTheCurrentFolder) {
  const std::map<std::string, Bytes> files = {
      {"Data/Item/Item.dat", SampleBytes(288658, 1)},
      {"readme.txt", SampleBytes(1000, 2)},
      {"empty.bin", {}},
      {"Client/deep/er/still/file.dll", SampleBytes(70000, 3)},
      {"Sound/big.wav", SampleBytes(5 << 20, 4)},  // its stream spans several 1 MiB chunks
  };
  std::string patch = MakePatch(files);
  struct stat st;
  ASSERT_EQ(::stat(patch.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the patch must keep the stub's run bit";

  fs::create_directory(scratch_ / "unpack");
  RunResult run = RunUnpack(patch, {"/test"});
  EXPECT_EQ(run.exitCode, app::kExitSuccess) << run.err;
  EXPECT_EQ(run.err, "patch: 解压完毕\n");
  EXPECT_EQ(FilesBelow(scratch_ / "unpack"), files)
      << "unpacked tree differs (or left temporary files)";
}

TEST_F(TestModeEndToEnd, TheStubAloneUnpacksNothingAndSaysItFinished) {
  fs::create_directory(scratch_ / "unpack");
  fs::copy_file(UPDATER_PATH, scratch_ / "updater");
  fs::permissions(scratch_ / "updater", fs::perms::owner_all);
  RunResult run = RunUnpack(scratch_ / "updater", {"-TEST"});
  EXPECT_EQ(run.exitCode, app::kExitSuccess);
  EXPECT_EQ(run.err, "updater: 解压完毕\n");
  EXPECT_TRUE(FilesBelow(scratch_ / "unpack").empty());
}

// A link planted at a file's temporary name, pointing outside the folder, gives way: the unpacked
// file is a file of its own, and nothing is written where the link pointed.
TEST_F(TestModeEndToEnd, ALinkAtATemporaryNameIsReplacedNotWrittenThrough) {
  const std::map<std::string, Bytes> files = {{"readme.txt", SampleBytes(1000, 2)}};
  const std::string patch = MakePatch(files);
  WriteWholeFile(scratch_ / "outside.txt", "the player's notes");
  fs::create_directory(scratch_ / "unpack");
  fs::create_symlink(scratch_ / "outside.txt", scratch_ / "unpack/readme.txt.updating");

  RunResult run = RunUnpack(patch, {"/test"});
  EXPECT_EQ(run.exitCode, app::kExitSuccess) << run.err;
  EXPECT_EQ(run.err, "patch: 解压完毕\n");
  EXPECT_FALSE(fs::is_symlink(scratch_ / "unpack/readme.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_ / "unpack/readme.txt.updating")));
  EXPECT_EQ(FilesBelow(scratch_ / "unpack"), files);
  const Bytes notes = ReadWholeFile(scratch_ / "outside.txt");
  EXPECT_EQ(std::string(notes.begin(), notes.end()), "the player's notes");
}

// A link planted at a folder on the way (Docs/sub, or Docs itself) leading outside the folder:
// the unpack never writes through it. Each entry below the link fails, the others are unpacked,
// and the unpack says that it failed; nothing is written where the link leads.
TEST_F(TestModeEndToEnd, ALinkAtAFolderOnTheWayRefusesTheEntriesBelowIt) {
  const std::map<std::string, Bytes> files = {{"Docs/sub/a.txt", SampleBytes(100, 1)},
                                              {"Docs/sub/deeper/b.txt", SampleBytes(200, 2)},
                                              {"Docs/c.txt", SampleBytes(300, 3)},
                                              {"readme.txt", SampleBytes(1000, 4)}};
  const std::string patch = MakePatch(files);
  struct Row {
    const char* name;
    std::string link;  // below unpack/
    std::map<std::string, Bytes> unpacked;
    std::string firstRefused;  // the file the box names: the first entry refused
  };
  const Row rows[] = {
      {"a link at Docs/sub",
       "Docs/sub",
       {{"Docs/c.txt", files.at("Docs/c.txt")}, {"readme.txt", files.at("readme.txt")}},
       "Docs/sub/a.txt"},
      {"a link at Docs", "Docs", {{"readme.txt", files.at("readme.txt")}}, "Docs/c.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(scratch_ / "unpack");
    fs::remove_all(scratch_ / "outside");
    fs::create_directories(scratch_ / "outside");
    WriteWholeFile(scratch_ / "outside/notes.txt", "the player's notes");
    fs::create_directories(fs::path(scratch_ / ("unpack/" + row.link)).parent_path());
    fs::create_directory_symlink(scratch_ / "outside", scratch_ / ("unpack/" + row.link));

    const RunResult run = RunUnpack(patch, {"/test"});
    EXPECT_EQ(run.exitCode, app::kExitUpdateFailed);
    EXPECT_EQ(run.err, "patch: 文件操作失败：" + row.firstRefused +
                           "（路径中的文件夹是链接，解压时不会经过链接）\n");
    const std::string notes = "the player's notes";
    EXPECT_EQ(FilesBelow(scratch_ / "outside"),
              (std::map<std::string, Bytes>{{"notes.txt", Bytes(notes.begin(), notes.end())}}))
        << "written through the link";
    EXPECT_TRUE(fs::is_symlink(scratch_ / ("unpack/" + row.link))) << "the link stays";
    fs::remove(scratch_ / ("unpack/" + row.link));
    EXPECT_EQ(FilesBelow(scratch_ / "unpack"), row.unpacked);
  }
}

// A pipe where a file is to be unpacked fails that file at once; the unpack goes on to the others
// and then says that it failed.
TEST_F(TestModeEndToEnd, APipeAtATargetFailsAtOnceInsteadOfHoldingTheUnpack) {
  const std::map<std::string, Bytes> files = {{"a.txt", SampleBytes(100, 1)},
                                              {"readme.txt", SampleBytes(1000, 2)}};
  const std::string patch = MakePatch(files);
  fs::create_directory(scratch_ / "unpack");
  const WaitingPipe pipe(scratch_ / "unpack/a.txt");

  RunResult run = RunUnpack(patch, {"/test"});
  EXPECT_EQ(run.exitCode, app::kExitUpdateFailed);
  EXPECT_EQ(run.err, "patch: 文件操作失败：a.txt（不是普通文件）\n");
  EXPECT_TRUE(fs::is_fifo(scratch_ / "unpack/a.txt"));
  EXPECT_EQ(ReadWholeFile(scratch_ / "unpack/readme.txt"), files.at("readme.txt"));
}

}  // namespace
