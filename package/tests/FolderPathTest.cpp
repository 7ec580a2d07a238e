// The target's trailing separator and the folders made along a path.
#include <gtest/gtest.h>

#include <stdexcept>

#include "package/FolderPath.h"
#include "platform/File.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

// Records the folders asked for (foldersMade), and makes them in memory.
struct FolderRecorder {
  testing_support::MemoryFileSystem memory;
  testing_support::FaultInjectionFileSystem files{memory};
};

using Folders = std::vector<std::string>;

TEST(EnsureTrailingSeparator, AppendsABackslashOnlyWhenNoSeparatorEndsTheTarget) {
  struct Case {
    std::string target, expected;
  } cases[] = {{"C:\\Game", "C:\\Game\\"}, {"./", "./"}, {"game\\", "game\\"}, {".", ".\\"}};
  for (Case c : cases) {
    std::string target = c.target;
    EnsureTrailingSeparator(target);
    EXPECT_EQ(target, c.expected) << c.target;
  }
  std::string empty;
  EXPECT_THROW(EnsureTrailingSeparator(empty), std::invalid_argument);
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
    EXPECT_TRUE(CreateFolderPath(fs.files, c.path));
    EXPECT_EQ(fs.files.foldersMade, c.expected) << '"' << c.path << '"';
  }
}

TEST(CreateFolderPath, LooksNoFurtherThan511Characters) {
  // 300 folders of one letter: separators at 1, 3, ... 599.
  std::string path;
  for (int i = 0; i < 300; ++i)
    path += "f/";
  FolderRecorder fs;
  CreateFolderPath(fs.files, path);
  ASSERT_EQ(fs.files.foldersMade.size(), 255u)
      << "separators at index 509 and below lie in the copy";
  EXPECT_EQ(fs.files.foldersMade.back().size(), 509u);
}

}  // namespace
