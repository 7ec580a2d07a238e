/*
 * Runs a table of command lines through app::ParseRunModes and checks both mode flags of each
 * result, so a switch that sets the wrong flag fails too.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/RunModes.h"

namespace {

struct Case {
  const char* name;
  // A std::string, since the rows around character 512 are built at run time by Padded.
  std::string commandLine;
  bool testMode;
  bool launcherMode;
};

// The result is before + 1 + word.size() characters long: 506 with "/test" gives 512, so the
// switch just fits; 507 gives 513, and its last letter falls beyond the limit.
std::string Padded(std::size_t before, const std::string& word) {
  return std::string(before, 'x') + " " + word;
}

TEST(RunModes, SwitchesAreReadAfterEachWordsFirstCharacter) {
  // Only spaces separate words, and quotes do not group: "/test" in quotes loses its opening quote
  // as the first character, and the remaining /test" matches nothing.
  const Case cases[] = {
      {"path only", "C:\\Game\\patch.exe", false, false},
      {"launcher", "patch.exe /Launcher", false, true},
      {"launcher other prefix and case", "patch.exe -launcher xLAUNCHER", false, true},
      {"bare Launcher", "patch.exe Launcher", false, false},
      {"test", "patch.exe -test", true, false},
      {"TEST upper", "patch.exe /TEST", true, false},
      {"bare test", "patch.exe test", false, false},
      {"tests is not test", "patch.exe /tests", false, false},
      {"both, test first", "patch.exe /test /Launcher", true, true},
      {"both, launcher first", "patch.exe /Launcher /test", true, true},
      {"several spaces", "patch.exe    /test     ", true, false},
      {"leading spaces", "   /Launcher", false, true},
      {"only spaces", "     ", false, false},
      {"empty", "", false, false},
      {"tab is an ordinary character", "patch.exe\t/test", false, false},
      {"quoted switch matches nothing", "patch.exe \"/test\"", false, false},
      {"quoted path splits at its spaces", "\"C:\\My Games\\p.exe\" /test", true, false},
      {"first word is examined too", "xtest", true, false},
      {"first word Launcher", "/launcher", false, true},
      {"non-ASCII is not folded", "patch.exe /t\xC9st", false, false},
      {"switch ends at character 512", Padded(506, "/test"), true, false},
      {"switch crosses character 512", Padded(507, "/test"), false, false},
      {"switch after character 512", Padded(600, "/test"), false, false},
      {"one-character word", "a b /", false, false},
  };
  for (const Case& c : cases) {
    app::RunModes modes = app::ParseRunModes(c.commandLine);
    // EXPECT lets the later rows run after a mismatch; the name tells which row failed.
    EXPECT_EQ(modes.testMode, c.testMode) << c.name;
    EXPECT_EQ(modes.launcherMode, c.launcherMode) << c.name;
  }
}

}  // namespace
