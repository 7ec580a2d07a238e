// Which stored paths may be written below the target folder.
#include <gtest/gtest.h>

#include "platform/SafePath.h"

namespace {

TEST(SafePath, PathsThatCouldLandOutsideTheTargetOrOnADeviceAreUnsafe) {
  // A device name counts in either letter case, as a folder, and before an extension or a blank,
  // so "Data/NUL/x.dat", "aux.tar.gz" and "NUL .txt" are all refused.
  const char* unsafe[] = {
      "",
      "Data/",  // no file name
      "Data\\",
      "../evil.txt",
      "/../evil.txt",
      "Data/../../evil.txt",
      "Data\\..\\..\\evil.txt",
      "Data/..",
      "C:/evil.txt",
      "C:evil.txt",
      "/C:\\evil.txt",
      "Data/a.txt:stream",
      "CON",
      "con.txt",
      "Data/NUL/x.dat",
      "aux.tar.gz",
      "PRN",
      "COM1",
      "com9.log",
      "LPT1",
      "Lpt9.txt",
      "NUL .txt",
      "/nul",
  };
  for (const char* path : unsafe) {
    // The quotes keep the empty path visible in the failure message, and EXPECT lets the remaining
    // rows run.
    EXPECT_FALSE(platform::IsSafeRelativePath(path)) << '"' << path << "\" was taken as safe";
  }
}

TEST(SafePath, OrdinaryPathsAndLookAlikesAreSafe) {
  // Near misses of the refused forms: only a component of exactly two dots climbs, so "..c" and
  // "..." pass, and COM needs a single digit from 1 to 9, so COM0 and COM10 pass.
  const char* safe[] = {
      "readme.txt",
      "/abs",  // a folder of "" and a file "abs": lands at target/abs
      "Data/Item/Item.dat",
      "Data\\Item\\Item.dat",
      "a//b",
      "./a.txt",
      "a..b/..c/d..",
      "...",
      "CONSOLE.txt",
      "COM10",
      "COM0",
      "LPT",
      "NULL",
      "xCON",
      "Data/CONFIG/aux_data.bin",
  };
  for (const char* path : safe) {
    EXPECT_TRUE(platform::IsSafeRelativePath(path)) << '"' << path << "\" was refused";
  }
}

}  // namespace
