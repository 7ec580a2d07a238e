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
  PatchPackage package(disk, "/scratch/package");
  ::testing::internal::CaptureStderr();
  int exitCode = RunTestMode(package, "patch");
  std::string shown = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(exitCode, kExitFileError);
  EXPECT_NE(shown.find("patch: cannot write "), std::string::npos) << shown;
  EXPECT_NE(shown.find("No space left on device"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("解压完毕"), std::string::npos) << "the unpack did not finish: " << shown;
  EXPECT_TRUE(files.FilesBelow("/scratch/unpack").empty()) << "a half-written file was left behind";
}

}  // namespace
