// mkpatch's checks of what can be packed, called directly: the sizes and names an update can
// write, and the number of plain files one update can list; and the memory budget of the files
// prepared at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "package/PackageFormat.h"
#include "tools/mkpatch/InputCheck.h"
#include "tools/mkpatch/MemoryBudget.h"
#include "tools/mkpatch/Releases.h"

namespace {

// An update lists every plain file it writes or removes in its journal, which holds 65,536 of
// them: a patch with more is refused by mkpatch, not by every installation that runs it. Counted
// as Windows reads names; archive names do not count.
TEST(MkpatchReleases, MorePlainFilesThanOneUpdateListsAreRefused) {
  const std::vector<package::DirectoryRecord> records = {{"readme.txt", 1, 1, 0},
                                                         {"README.TXT.", 1, 1, 0},
                                                         {"Docs/a.txt", 1, 1, 0},
                                                         {"Data/a.dat", 1, 1, 0},
                                                         {"Client/b.dat", 1, 1, 0}};
  const std::vector<mkpatch::Removal> removals = {{"Docs/old.txt", "Docs/old.txt", {502}},
                                                  {"Data/old.dat", "Data/old.dat", {502}}};
  EXPECT_EQ(mkpatch::StagedFilesRefusal(records, removals, 3), std::nullopt)
      << "readme.txt twice, Docs/a.txt and Docs/old.txt: three";
  EXPECT_EQ(mkpatch::StagedFilesRefusal(records, removals, 2),
            "the patch would write or remove 3 plain files (outside Data/ and Client/), more than "
            "the 2 one update can: split it into several patches, or move files into the archive");
  EXPECT_EQ(mkpatch::StagedFilesRefusal(records, removals), std::nullopt);
}

TEST(MkpatchInputCheck, SizesAtTheLimits) {
  using mkpatch::InputFile;
  using mkpatch::RefusalOf;
  struct Case {
    const char* path;
    uint64_t size;
    bool refused;
  };
  const uint64_t archiveMost = mkpatch::LargestArchiveFile();
  const Case cases[] = {
      {"Other/x", mkpatch::kFileLimit - 1, false},
      {"Other/x", mkpatch::kFileLimit, true},
      {"Data/x", archiveMost, false},
      {"Data/x", archiveMost + 1, true},
      {"CLIENT/x", archiveMost + 1, true},
      {"data/x", archiveMost + 1, true},
      {"Data\\x", 1, true},
      {"Database/x", archiveMost + 1, false},
      {"x", archiveMost + 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalOf(InputFile{c.path, c.path, c.size}).has_value(), c.refused)
        << c.path << " of " << c.size << " bytes";
  }
  EXPECT_EQ(archiveMost, 0x7FFFFFFFu - 0x200014u);
}

// The files land on Windows under their names, in the installation and in the test mode's unpack:
// a name Windows cannot hold, holds under another name, or takes for the updater's own file is
// refused, wherever the file goes; the names the game uses pass.
TEST(MkpatchInputCheck, NamesWindowsCannotHoldOrReadsOtherwiseAreRefused) {
  using mkpatch::InputFile;
  using mkpatch::RefusalOf;
  const struct {
    const char* path;
    bool refused;
  } rows[] = {
      {"Docs/x.", true},
      {"Docs/x ", true},
      {"Docs./x.txt", true},
      {"Data/x.dat.", true},
      {"Docs/a?.txt", true},
      {"Data/a*.dat", true},
      {"Docs/a|b", true},
      {"Docs/<b>", true},
      {"Docs/\"q\"", true},
      {"Docs/two\nlines.txt", true},
      {"Docs/...", true},
      {"Docs/ ", true},
      {"Docs/nul.txt", true},
      {"COM1/x", true},
      {"readme.txt.updating", true},
      {"Docs/README~1.UPD", true},
      {"PATCH0~1.JOU", true},
      {"Data/a.dat.updating", false},  // a name inside the archive, where nothing is staged
      {"Docs/README~1.TXT", false},
      {"Sound/my song.v1.wav", false},
      {"Docs/.hidden", false},
      {"a..b/c", false},
  };
  for (const auto& row : rows) {
    const std::optional<std::string> refusal = RefusalOf(InputFile{row.path, row.path, 1});
    EXPECT_EQ(refusal.has_value(), row.refused) << row.path << ": " << refusal.value_or("passes");
    if (refusal) {
      EXPECT_NE(refusal->find(row.path), std::string::npos) << *refusal;
    }
  }
  // GBK names, stored as mkpatch stores them.
  const std::string gbk = "\xCE\xC4\xB5\xB5/\xCB\xB5\xC3\xF7.txt";  // 文档/说明.txt
  EXPECT_EQ(RefusalOf(InputFile{"文档/说明.txt", gbk, 1}), std::nullopt);
}

// A share is granted while it fits beside what is held; one larger than the whole budget only
// when nothing else is, so that the largest file is still prepared, alone.
TEST(MkpatchMemoryBudget, ASharePassesOnlyBesideWhatFits) {
  mkpatch::MemoryBudget budget(10);
  EXPECT_TRUE(budget.TryTake(6));
  EXPECT_FALSE(budget.TryTake(5)) << "11 of 10";
  EXPECT_TRUE(budget.TryTake(4)) << "exactly 10";
  EXPECT_FALSE(budget.TryTake(1));
  EXPECT_TRUE(budget.TryTake(0)) << "nothing always fits";
  budget.Give(6);
  budget.Give(4);
  EXPECT_EQ(budget.Held(), 0u);
  EXPECT_TRUE(budget.TryTake(25)) << "larger than the budget, with nothing held";
  EXPECT_FALSE(budget.TryTake(1)) << "nothing beside it";
  budget.Give(25);
  EXPECT_TRUE(budget.TryTake(1));
}

// Threads that take and give back shares never hold more than the budget together (but for one
// share larger than it, held alone), and every one of them gets its turn.
TEST(MkpatchMemoryBudget, ThreadsWaitForRoomAndAllGetTheirTurn) {
  mkpatch::MemoryBudget budget(100);
  std::mutex mutex;
  uint64_t heldTogether = 0, most = 0;
  int done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const uint64_t share = t == 0 && i % 50 == 0 ? 150 : 10 + (t * 13 + i) % 60;
        const mkpatch::MemoryBudget::Hold hold(budget, share);
        std::lock_guard<std::mutex> lock(mutex);
        heldTogether = budget.Held();
        if (share <= 100) most = std::max(most, heldTogether);
        if (share > 100) {
          EXPECT_EQ(heldTogether, share) << "a share above the budget goes alone";
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++done;
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(done, 8);
  EXPECT_LE(most, 100u);
  EXPECT_EQ(budget.Held(), 0u);
}

}  // namespace
