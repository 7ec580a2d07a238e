// The free space a full disk tells, against the growing write it lets fail.
#include <gtest/gtest.h>

#include <optional>

#include "platform/File.h"
#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

using testing_support::FullDiskFileSystem;
using testing_support::MemoryFileSystem;
using namespace platform::open_flags;

constexpr uint32_t kWrite = modeWrite | shareDenyNone;

// A full disk has no room left from the moment its next growing write is to fail, whatever the
// file system beneath tells, and until then it has what that one tells.
TEST(FullDiskFileSystem, TellsNoFreeSpaceExactlyWhenTheNextGrowthFails) {
  const struct {
    const char* name;
    int fullAt;
    int grown;  // growing writes that landed before the figure is asked for
    std::optional<uint64_t> beneath;
    std::optional<uint64_t> told;
  } cases[] = {
      {"room left: the figure beneath", 3, 1, 1000, 1000},
      {"room left: nothing told beneath", 3, 1, std::nullopt, std::nullopt},
      {"full from the first growth", 1, 0, 1000, 0},
      {"full from the first growth, nothing told beneath", 1, 0, std::nullopt, 0},
      {"the next growth is the one that fails", 3, 2, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem memory;
    memory.WriteWholeFile("/f/a", "old");
    memory.SetFreeSpace(c.beneath);
    FullDiskFileSystem disk(c.fullAt, memory);
    auto grow = [&] {
      platform::File file(disk);
      EXPECT_TRUE(file.Open("/f/a", kWrite));
      file.Seek(0, platform::SeekFrom::end);
      file.Write("+", 1);
    };
    for (int i = 0; i < c.grown; ++i)
      grow();
    EXPECT_EQ(disk.FreeSpaceOf("/f"), c.told);
    EXPECT_EQ(disk.FreeSpaceOf("/f/a"), c.told);
    EXPECT_EQ(disk.FreeSpaceOf("/f/missing"), std::nullopt) << "a full disk has no missing file";
    if (c.told == 0u) {
      EXPECT_THROW(grow(), platform::FileError) << "no room told, yet the file grew";
    } else {
      EXPECT_NO_THROW(grow()) << "room told, yet the file could not grow";
    }
  }
}

}  // namespace
