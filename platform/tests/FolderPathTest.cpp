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
