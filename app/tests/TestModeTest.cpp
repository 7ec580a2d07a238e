// The test mode's handling of a failing disk.
#include <gtest/gtest.h>

#include "app/ExitCodes.h"
#include "app/TestMode.h"
#include "package/PatchPackage.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;

// The test mode unpacks into "./": the working folder of the files in memory.
TEST(TestMode, AFileErrorShowsAStopBoxNamingTheFileAndNoFinishedBox) {
  MemoryFileSystem files;
  files.WriteWholeFile(
      "/scratch/package",
      package_testing::PackageBytes(
          std::vector<package_testing::FileSpec>{{"Data/a.dat", {'h', 'e', 'l', 'l', 'o'}}},
          Bytes{}));
  ASSERT_TRUE(files.MakeFolders("/scratch/unpack"));
  files.SetWorkingFolder("/scratch/unpack");
  // Every write that makes a file longer fails: every write of the unpack.
  FullDiskFileSystem disk(/*fullAt=*/1, files);
  package::PatchPackage package(disk, "/scratch/package");
  ::testing::internal::CaptureStderr();
  int exitCode = app::RunTestMode(package, "patch");
  std::string shown = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(exitCode, app::kExitFileError);
  // Said in the player's language around the file, with the system's reason.
  EXPECT_NE(shown.find("patch: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("：Data/a.dat（"), std::string::npos) << shown;
  EXPECT_NE(shown.find("（No space left on device）"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("解压完毕"), std::string::npos) << "the unpack did not finish: " << shown;
  EXPECT_TRUE(files.FilesBelow("/scratch/unpack").empty()) << "a half-written file was left behind";
}

// The removals of a patch made from several releases are listed, never made; a long list is cut
// after 10 names, so that the box keeps its OK button on the screen.
TEST(TestMode, RemovalsAreListedNotMadeAndALongListIsCutShort) {
  for (const std::size_t count : {3u, 10u, 25u}) {
    SCOPED_TRACE(std::to_string(count) + " removals");
    MemoryFileSystem files;
    std::vector<package_testing::ReleaseRecord> records = {
        package_testing::Whole("new.txt", {'n'})};
    ASSERT_TRUE(files.MakeFolders("/scratch/unpack/Docs"));
    for (std::size_t i = 0; i < count; ++i) {
      records.push_back(package_testing::Removal("Docs/" + std::to_string(i) + ".txt"));
      files.WriteWholeFile("/scratch/unpack/Docs/" + std::to_string(i) + ".txt", "kept");
    }
    files.WriteWholeFile("/scratch/package", package_testing::ReleasePackageBytes(records, {}));
    files.SetWorkingFolder("/scratch/unpack");
    package::PatchPackage package(files, "/scratch/package");
    ::testing::internal::CaptureStderr();
    const int exitCode = app::RunTestMode(package, "patch");
    const std::string shown = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(exitCode, app::kExitSuccess) << shown;
    std::string expected = "patch: 本次更新会删除以下文件（测试模式下不删除）：";
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 10); ++i)
      expected += "\\x0ADocs/" + std::to_string(i) + ".txt";
    if (count > 10) expected += "\\x0A……共 25 个文件";
    EXPECT_EQ(shown, expected + "\npatch: 解压完毕\n");
    EXPECT_EQ(files.FilesBelow("/scratch/unpack/Docs").size(), count) << "nothing removed";
  }
}

}  // namespace
