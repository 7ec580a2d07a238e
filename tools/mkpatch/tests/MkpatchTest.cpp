// mkpatch as the publisher runs it: what it packs, and how it refuses what it cannot pack.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "package/PatchPackage.h"
#include "package/testing/PeImage.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class Mkpatch : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& arguments) {
    return RunProgram(MKPATCH_PATH, arguments, scratch_.path());
  }
  std::vector<std::string> Arguments(const std::string& dir,
                                     const std::string& stub = UPDATER_PATH) {
    return {"--stub", stub, "--new", "503", "--min", "502", "-o", scratch_ / "patch", dir};
  }
  ScratchFolder scratch_;
};

TEST_F(Mkpatch, PacksEveryFileSortedWithSlashesBehindACopyOfTheStub) {
  WriteWholeFile(scratch_ / "in/b.txt", "b");
  WriteWholeFile(scratch_ / "in/Data/Item/Item.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "in/a/z.bin", Bytes{});
  RunResult run = Run(Arguments(scratch_ / "in"));
  ASSERT_EQ(run.exitCode, 0) << run.err;

  PatchPackage package(platform::SystemFileSystem(), scratch_ / "patch");
  ASSERT_EQ(package.LoadDirectory(scratch_ / "patch"), kResultApplied);
  EXPECT_EQ(package.footer.newVersion, 503u);
  EXPECT_EQ(package.footer.minVersion, 502u);
  std::vector<std::string> paths;
  for (const PackageEntry& e : package.entries)
    paths.push_back(e.RelativePath());
  EXPECT_EQ(paths, (std::vector<std::string>{"Data/Item/Item.dat", "a/z.bin", "/b.txt"}));
  EXPECT_EQ(package.entries[0].unpackedSize, 5000u);

  Bytes stub = ReadWholeFile(UPDATER_PATH), patch = ReadWholeFile(scratch_ / "patch");
  ASSERT_GT(patch.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), patch.begin()))
      << "the stub comes first, unchanged";
  EXPECT_EQ(package.entries[0].dataOffset, stub.size()) << "the first stream follows the stub";
  EXPECT_EQ(patch[stub.size()], 0x78) << "a zlib stream";
  EXPECT_EQ(patch[stub.size() + 1], 0xDA) << "compressed at level 9";
  EXPECT_EQ(::access((scratch_ / "patch").c_str(), X_OK), 0) << "the patch keeps the run bit";
}

TEST_F(Mkpatch, RefusesWhatItCannotPackWithAClearMessageAndLeavesNoPatch) {
  WriteWholeFile(scratch_ / "good/a.txt", "a");
  WriteWholeFile(scratch_ / "long/" + std::string(116, 'n') + "/abc", "x");  // 120 bytes stored
  fs::create_directories(scratch_ / "empty");
  fs::create_directories(scratch_ / "dangling");
  fs::create_symlink(scratch_ / "nowhere", scratch_ / "dangling/link");
  WriteWholeFile(scratch_ / "signed.exe",
                 package_testing::SignedCopy(package_testing::MinimalPeImage(), Bytes(100, 0x30)));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  const std::string good = scratch_ / "good";
  const Case cases[] = {
      {"missing stub", Arguments(good, scratch_ / "no-stub"), 1, "cannot open the stub"},
      {"signed stub", Arguments(good, scratch_ / "signed.exe"), 1,
       "is signed: a package appended behind its signature would invalidate it"},
      {"missing folder", Arguments(scratch_ / "no-dir"), 1, "does not exist"},
      {"empty folder", Arguments(scratch_ / "empty"), 1, "holds no files"},
      {"unreadable file", Arguments(scratch_ / "dangling"), 1, "cannot read"},
      {"path of 120 bytes", Arguments(scratch_ / "long"), 1, "at most 119"},
      {"min not below new",
       {"--stub", UPDATER_PATH, "--new", "502", "--min", "502", "-o", scratch_ / "patch", good},
       2,
       "--min must be below --new"},
      {"version not a number",
       {"--stub", UPDATER_PATH, "--new", "5x", "--min", "502", "-o", scratch_ / "patch", good},
       2,
       "--new takes a whole number"},
      {"no output",
       {"--stub", UPDATER_PATH, "--new", "503", "--min", "502", good},
       2,
       "-o is missing"},
      {"unknown option", {"--frobnicate", good}, 2, "unknown option --frobnicate"},
  };
  for (const Case& c : cases) {
    fs::remove(scratch_ / "patch");
    RunResult run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "patch")) << c.name << " left a patch behind";
  }
}

TEST_F(Mkpatch, HelpDescribesTheCall) {
  RunResult run = Run({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("usage: mkpatch --stub STUB --new N --min N -o OUT DIR"),
            std::string::npos);
}

}  // namespace
