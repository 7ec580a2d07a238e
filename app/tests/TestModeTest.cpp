// The test mode, end to end through the built programs, and its handling of a failing disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/ExitCodes.h"
#include "app/TestMode.h"
#include "package/PackageWriter.h"
#include "package/PatchPackage.h"
#include "platform/File.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;
using namespace platform::open_flags;
namespace fs = std::filesystem;

// Every regular file below `root`, by its path relative to it.
std::map<std::string, Bytes> Tree(const std::string& root) {
  std::map<std::string, Bytes> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), root).generic_string()] = ReadWholeFile(entry.path());
    }
  }
  return tree;
}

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
  RunResult run = RunProgram(patch, {"/test"}, scratch_ / "unpack");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
  EXPECT_EQ(run.err, "patch: 解压完毕\n");
  EXPECT_EQ(Tree(scratch_ / "unpack"), files) << "unpacked tree differs (or left temporary files)";
}

TEST_F(TestModeEndToEnd, TheStubAloneUnpacksNothingAndSaysItFinished) {
  fs::create_directory(scratch_ / "unpack");
  fs::copy_file(UPDATER_PATH, scratch_ / "updater");
  fs::permissions(scratch_ / "updater", fs::perms::owner_all);
  RunResult run = RunProgram(scratch_ / "updater", {"-TEST"}, scratch_ / "unpack");
  EXPECT_EQ(run.exitCode, kExitSuccess);
  EXPECT_EQ(run.err, "updater: 解压完毕\n");
  EXPECT_TRUE(Tree(scratch_ / "unpack").empty());
}

// A file system whose writes fail as a full disk does, except to the files it is told to spare.
class FullDisk final : public platform::FileSystem {
 public:
  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override {
    auto handle = system_.Open(path, flags);
    if (!handle) return nullptr;
    return std::make_unique<FullHandle>(std::move(handle), path);
  }
  bool MakeFolder(const std::string& path) override { return system_.MakeFolder(path); }
  bool Exists(const std::string& path) override { return system_.Exists(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return system_.Rename(from, to);
  }
  bool RemoveFile(const std::string& path) override { return system_.RemoveFile(path); }

 private:
  class FullHandle final : public platform::FileHandle {
   public:
    FullHandle(std::unique_ptr<platform::FileHandle> inner, std::string path)
        : inner_(std::move(inner)), path_(std::move(path)) {}
    std::size_t Read(void* b, std::size_t n) override { return inner_->Read(b, n); }
    void Write(const void*, std::size_t) override {
      throw platform::FileError("write", path_, "No space left on device");
    }
    uint64_t Seek(int64_t o, platform::SeekFrom f) override { return inner_->Seek(o, f); }
    uint64_t GetLength() override { return inner_->GetLength(); }
    void SetLength(uint64_t l) override { inner_->SetLength(l); }
    void Flush() override { inner_->Flush(); }

   private:
    std::unique_ptr<platform::FileHandle> inner_;
    std::string path_;
  };
  platform::FileSystem& system_ = platform::SystemFileSystem();
};

TEST(TestMode, AFileErrorShowsAStopBoxNamingTheFileAndNoFinishedBox) {
  ScratchFolder scratch;
  {
    platform::File out;
    ASSERT_TRUE(out.Open(scratch / "package", modeCreate | modeWrite));
    PackageWriter writer(out);
    writer.AddBytes("Data/a.dat", "hello", 5);
    writer.Finish(503, 502);
  }
  FullDisk disk;
  PatchPackage package(disk, scratch / "package");
  fs::path previous = fs::current_path();
  fs::create_directory(scratch / "unpack");
  fs::current_path(scratch / "unpack");
  ::testing::internal::CaptureStderr();
  int exitCode = RunTestMode(package, "patch");
  std::string shown = ::testing::internal::GetCapturedStderr();
  fs::current_path(previous);

  EXPECT_EQ(exitCode, kExitFileError);
  EXPECT_NE(shown.find("patch: cannot write "), std::string::npos) << shown;
  EXPECT_NE(shown.find("No space left on device"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("解压完毕"), std::string::npos) << "the unpack did not finish: " << shown;
  EXPECT_TRUE(Tree(scratch / "unpack").empty()) << "a half-written file was left behind";
}

}  // namespace
