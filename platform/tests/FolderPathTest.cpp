// The target's trailing separator and the folders made along a path.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/File.h"
#include "platform/FolderPath.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

// Records the folders asked for (foldersMade), and makes them in memory.
struct FolderRecorder {
  testing_support::MemoryFileSystem memory;
  testing_support::FaultInjectionFileSystem files{memory};
};

using Folders = std::vector<std::string>;

TEST(FolderOf, KeepsEverythingUpToTheLastSeparatorOfEitherKind) {
  struct Case {
    std::string path, expected;
  } cases[] = {{"Data/Patch0.qlp", "Data/"},
               {"C:\\Game\\Data/Patch0.qlp", "C:\\Game\\Data/"},
               {"Game/Data\\Patch0.qlp", "Game/Data\\"},
               {"Patch0.qlp", "."},
               {"Data/", "Data/"}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FolderOf(c.path), c.expected) << c.path;
  }
}

TEST(EnsureTrailingSeparator, AppendsABackslashOnlyWhenNoSeparatorEndsTheTarget) {
  struct Case {
    std::string target, expected;
  } cases[] = {{"C:\\Game", "C:\\Game\\"}, {"./", "./"}, {"game\\", "game\\"}, {".", ".\\"}};
  for (Case c : cases) {
    std::string target = c.target;
    platform::EnsureTrailingSeparator(target);
    EXPECT_EQ(target, c.expected) << c.target;
  }
  std::string empty;
  EXPECT_THROW(platform::EnsureTrailingSeparator(empty), std::invalid_argument);
}

TEST(CreateFolderPath, MakesEachFolderOutermostFirstWithBackslashes) {
  struct Case {
    const char* path;
    Folders expected;
  } cases[] = {
      {"./Data/Item/", {".", ".\\Data", ".\\Data\\Item"}},
      {"./Data/Item/Item.dat", {".", ".\\Data", ".\\Data\\Item"}},
      {"/a//b\\", {"/a", "/a\\/b"}},  // a separator that starts a component stays
      {"//", {}},
      {"name", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    FolderRecorder fs;
    EXPECT_TRUE(platform::CreateFolderPath(fs.files, c.path));
    EXPECT_EQ(fs.files.foldersMade, c.expected) << '"' << c.path << '"';
  }
}

// 運 is DF 5C in GBK: its second byte is the byte of '\'. Where the code page that paths are
// spelled in is double-byte (GBK on POSIX, the ANSI code page 936 under a Chinese Windows) it is
// one character; under a Western code page (1252) the same bytes are 'ß' and a separator, as the
// system's byte interfaces read them. Each row says what each reading finds; the build's own
// code page picks the column, so the table runs on both builds and, on Windows, under both.
constexpr char kYun[] = "\xDF\x5C";   // 運
constexpr char kXing[] = "\xD0\xD0";  // 行
const std::string kYunXing = std::string(kYun) + kXing;

bool DoubleByteCodePage() {
  return platform::IsLeadByte('\xDF');
}

TEST(SeparatorsInACodePage, TheTrailByteOfADoubleByteCharacterIsNoSeparator) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::size_t> doubleByte, singleByte;
  } cases[] = {
      {"a folder ending in 運", std::string("C:\\Games\\") + kYun, {2, 8}, {2, 8, 10}},
      {"運 before a separator", std::string("Docs/") + kYunXing + "/a.txt", {4, 9}, {4, 6, 9}},
      {"a trail byte that is a letter", "\xB0\x41/x", {2}, {2}},
      {"'/' is never a trail byte", "\xDF/x", {1}, {1}},
      {"a lead byte at the end", "Docs/\xDF", {4}, {4}},
      {"UTF-8 of 運 before '/'", "/home/\xE9\x81\x8B/Data", {0, 5, 9}, {0, 5, 9}},
      {"ASCII only", "a\\b/c", {1, 3}, {1, 3}},
  };
  const bool doubleByte = DoubleByteCodePage();
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SeparatorPositions(c.path), doubleByte ? c.doubleByte : c.singleByte)
        << c.name;
  }
}

TEST(SeparatorsInACodePage, FolderOfTrailingSeparatorAndFoldersMadeStepByCharacters) {
  const bool doubleByte = DoubleByteCodePage();
  const std::string installation = std::string("C:\\Games\\") + kYun;

  EXPECT_EQ(platform::FolderOf(installation), doubleByte ? "C:\\Games\\" : installation);
  EXPECT_EQ(platform::EndsWithSeparator(installation), !doubleByte);
  std::string target = installation;
  platform::EnsureTrailingSeparator(target);
  EXPECT_EQ(target, doubleByte ? installation + "\\" : installation);

  FolderRecorder fs;
  platform::CreateFolderPath(fs.files, "./Docs/" + kYunXing + "/a.txt");
  EXPECT_EQ(fs.files.foldersMade, doubleByte
                                      ? Folders({".", ".\\Docs", ".\\Docs\\" + kYunXing})
                                      : Folders({".", ".\\Docs", std::string(".\\Docs\\") + "\xDF",
                                                 std::string(".\\Docs\\") + "\xDF\\" + kXing}));

  EXPECT_EQ(platform::WithSeparators("Docs\\" + kYunXing + "\\a.txt", '/'),
            doubleByte ? "Docs/" + kYunXing + "/a.txt"
                       : std::string("Docs/") + "\xDF/" + kXing + "/a.txt");
}

TEST(CreateFolderPath, LooksNoFurtherThan511Characters) {
  // 300 folders of one letter: separators at 1, 3, ... 599.
  std::string path;
  for (int i = 0; i < 300; ++i)
    path += "f/";
  FolderRecorder fs;
  platform::CreateFolderPath(fs.files, path);
  ASSERT_EQ(fs.files.foldersMade.size(), 255u)
      << "separators at index 509 and below lie in the copy";
  EXPECT_EQ(fs.files.foldersMade.back().size(), 509u);
}

}  // namespace
