// What the POSIX layer adds beyond the file contract: a full disk, the setting file that stands
// in for the registry, GBK text, and the process's own facts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/File.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/testing/TestFiles.h"

namespace platform {
namespace {

using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

TEST(PosixFiles, AFullDiskIsReportedInTheSystemsWords) {
  File file;
  ASSERT_TRUE(file.Open("/dev/full", open_flags::modeWrite | open_flags::shareDenyNone));
  try {
    file.Write("x", 1);
    FAIL() << "writing to a full disk must throw";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "cannot write /dev/full: No space left on device");
  }
}

class SettingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", scratch_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::optional<std::string> Read() {
    return ReadUserSetting("Software\\Quill", "CurrentPath", 512);
  }

  ScratchFolder scratch_;
  std::optional<std::string> saved_;
};

TEST_F(SettingFile, ValueIsTheTextUpToNulWithoutOneTrailingLineBreak) {
  EXPECT_EQ(Read(), std::nullopt) << "no folder: the key cannot be opened";
  ::mkdir((scratch_ / "Quill").c_str(), 0777);
  EXPECT_EQ(Read(), std::nullopt) << "no file: the value is missing";
  const struct {
    std::string stored;
    std::optional<std::string> read;
  } cases[] = {
      {"/games/x", "/games/x"},
      {"/games/x\n", "/games/x"},
      {"/games/x\r\n", "/games/x"},
      {"/games/x\n\n", "/games/x\n"},
      {std::string("/games/x\0junk", 13), "/games/x"},
      {"", ""},
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    WriteWholeFile(scratch_ / "Quill/CurrentPath", c.stored);
    EXPECT_EQ(Read(), c.read) << "stored: " << c.stored.substr(0, 20);
  }
}

TEST(Text, GbkRoundTripsAndBadBytesAreMarked) {
  EXPECT_EQ(GbkToUtf8("\xBD\xE2\xD1\xB9\xCD\xEA\xB1\xCF"), "解压完毕");
  EXPECT_EQ(Utf8ToGbk("更新完毕"), "\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF");
  EXPECT_EQ(GbkToUtf8("ok"), "ok");
  EXPECT_EQ(GbkToUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Process, KnowsItsOwnExecutableAndCommandLine) {
  std::string path = ModulePath();
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(ApplicationTitle(), path.substr(path.find_last_of('/') + 1));
  EXPECT_NE(CommandLine().find("platform_tests"), std::string::npos) << CommandLine();
}

}  // namespace
}  // namespace platform
