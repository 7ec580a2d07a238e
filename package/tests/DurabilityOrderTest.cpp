// What makes an applied file last, and in which order: every plain file's bytes are flushed before
// its rename, every folder that received a renamed file is synced once after the walk (in an
// update: the staged names before the archive's commit, the renamed ones after it), large outputs
// are handed to write-back as they are written, and a package naming one target twice ends with
// the later entry's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "ApplyTestSupport.h"
#include "archive/ResourceArchive.h"
#include "package/DiskOutput.h"
#include "package/PackageFormat.h"
#include "platform/testing/RecordingFileSystem.h"

namespace {

using namespace package_testing;
using testing_support::SampleBytes;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

class DurabilityOrderTest : public ::testing::Test {
 protected:
  DurabilityOrderTest() : package_(log_, scratch_ / "patch.exe") { fs::create_directory(Target()); }

  std::string Target() const { return scratch_ / "game/"; }
  std::string PackagePath() const { return scratch_ / "patch.exe"; }
  Bytes Read(const std::string& relative) const {
    return testing_support::ReadWholeFile(Target() + relative);
  }
  int Apply() { return package_.Apply(Target(), &EventLog::Record, &events_); }

  testing_support::ScratchFolder scratch_;
  // Logs, in order, "flush PATH", "rename TO", "sync FOLDER" and "write-back PATH OFFSET LENGTH".
  testing_support::RecordingFileSystem log_;
  PatchPackage package_;
  EventLog events_;
};

TEST_F(DurabilityOrderTest, EveryFileIsFlushedBeforeItsRenameAndEachFolderSyncedOnceAfterTheWalk) {
  WritePackage(PackagePath(), {{"a.txt", {'a'}},
                               {"Docs/b.txt", {'b'}},
                               {"bin/c.bin", {'c'}},
                               {"Docs/d.txt", {'d'}},
                               {"bin/sub/e.bin", {'e'}}});
  ASSERT_EQ(Apply(), kResultApplied);

  const Strings targets = {"a.txt", "Docs/b.txt", "bin/c.bin", "Docs/d.txt", "bin/sub/e.bin"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const std::size_t flush = log_.Find("flush " + Target() + target + kTemporarySuffix);
    const std::size_t rename = log_.Find("rename " + Target() + target);
    ASSERT_LT(rename, log_.calls.size()) << "never renamed";
    EXPECT_LT(flush, rename) << "renamed before its bytes were flushed";
    EXPECT_EQ(Read(target), Bytes{static_cast<uint8_t>(target[target.size() - 5])})
        << "the letter before the dot";
  }
  Strings syncs = log_.Starting("sync ");
  std::sort(syncs.begin(), syncs.end());
  EXPECT_EQ(syncs, (Strings{"sync " + Target(), "sync " + Target() + "Docs/",
                            "sync " + Target() + "bin/", "sync " + Target() + "bin/sub/"}))
      << "each folder that received a file is synced exactly once";
  EXPECT_GT(log_.Find(log_.Starting("sync ").front()), log_.FindLast("rename "))
      << "the folders are synced together after the last rename";
  EXPECT_EQ(events_.entryEvents.size(), 2 * targets.size());
}

TEST_F(DurabilityOrderTest, AnUpdateStagesPlainFilesAndRenamesThemOnlyAfterTheCommit) {
  fs::create_directories(Target() + "Data");
  ResourceArchive fresh;
  ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
  WritePackage(PackagePath(), {{"Data/in-archive.dat", {'x'}}, {"bin/plain.bin", {'p'}}});
  package_.intoArchive = true;
  ASSERT_EQ(Apply(), kResultApplied);
  EXPECT_EQ(Read("bin/plain.bin"), Bytes{'p'});

  const std::string journal = Target() + "Data/Patch0.qlp.journal";
  const std::size_t stagedFlush =
      log_.Find("flush " + Target() + "bin/plain.bin" + kTemporarySuffix);
  const std::size_t stagedSync = log_.Find("sync " + Target() + "bin/");
  const std::size_t archiveFlush = log_.FindLastExactly("flush " + Target() + "Data/Patch0.qlp");
  const std::size_t rename = log_.Find("rename " + Target() + "bin/plain.bin");
  const std::size_t renamedSync = log_.FindLastExactly("sync " + Target() + "bin/");
  ASSERT_LT(renamedSync, log_.calls.size());
  EXPECT_LT(stagedFlush, stagedSync) << "the staged bytes before their name";
  EXPECT_LT(stagedSync, archiveFlush) << "the staged file's name before the archive's commit";
  // The journal's last flush before the rename: the committed state.
  std::size_t committed = rename;
  while (committed > 0 && log_.calls[committed] != "flush " + journal)
    --committed;
  EXPECT_LT(archiveFlush, committed) << "the archive was durable before the commit point";
  EXPECT_LT(committed, rename) << "a plain file replaced before the commit point";
  EXPECT_LT(rename, renamedSync) << "the rename made durable after it happened";
  EXPECT_EQ(log_.Starting("sync " + Target() + "bin/").size(), 2u)
      << "once for the staged name, once for the renamed one";
}

TEST_F(DurabilityOrderTest, FolderSyncThatFailsEndsApplyWithItsErrorAndEveryFileWhole) {
  WritePackage(PackagePath(), {{"Docs/a.txt", {'a'}}, {"bin/b.bin", {'b'}}});
  log_.failSyncOf = Target() + "Docs/";
  try {
    Apply();
    FAIL() << "the failed folder sync was not reported";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.path(), Target() + "Docs/") << error.what();
  }
  EXPECT_EQ(Read("Docs/a.txt"), Bytes{'a'});
  EXPECT_EQ(Read("bin/b.bin"), Bytes{'b'});
  EXPECT_EQ(Tree(Target()), (Strings{"Docs/", "Docs/a.txt", "bin/", "bin/b.bin"}))
      << "no temporary file stays";
}

TEST_F(DurabilityOrderTest, TargetNamedTwiceEndsWithTheLaterEntrysBytesWhenThatOneApplies) {
  const Bytes first = SampleBytes(3000, 1);
  const Bytes second = SampleBytes(2000, 2);
  Bytes damaged = Deflate(second);
  damaged[damaged.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    int result;
    Bytes expected;
    Strings events;
  } cases[] = {
      {"both apply: the later bytes",
       {{"Docs/x.dat", Deflate(first), 3000}, {"Docs/x.dat", Deflate(second), 2000}},
       kResultApplied,
       second,
       {"begin Docs/x.dat", "applied Docs/x.dat", "begin Docs/x.dat", "applied Docs/x.dat"}},
      {"the later is damaged: the earlier bytes stay",
       {{"Docs/x.dat", Deflate(first), 3000}, {"Docs/x.dat", damaged, 2000}},
       kResultEntryFailed,
       first,
       {"begin Docs/x.dat", "applied Docs/x.dat", "begin Docs/x.dat"}},
      {"the earlier is damaged: the later bytes",
       {{"Docs/x.dat", damaged, 2000}, {"Docs/x.dat", Deflate(first), 3000}},
       kResultEntryFailed,
       first,
       {"begin Docs/x.dat", "begin Docs/x.dat", "applied Docs/x.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Target());
    fs::create_directory(Target());
    testing_support::WriteWholeFile(PackagePath(), LayOutPackage(Stub(), c.entries));
    events_ = {};
    EXPECT_EQ(Apply(), c.result);
    EXPECT_EQ(Read("Docs/x.dat"), c.expected);
    EXPECT_EQ(events_.entryEvents, c.events);
    EXPECT_EQ(Tree(Target()), (Strings{"Docs/", "Docs/x.dat"})) << "no temporary file stays";
  }
}

TEST_F(DurabilityOrderTest, LargeOutputsAreHandedToWriteBackAsTheyAreWritten) {
  constexpr uint64_t kStep = DiskOutput::kWriteBackBytes;
  constexpr std::size_t kSize = 2 * kStep + 12345;
  const Bytes big = SampleBytes(kSize, 7);
  fs::create_directories(Target() + "Data");
  ResourceArchive fresh;
  ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
  WritePackage(PackagePath(),
               {{"bin/big.bin", big},
                {"Data/big.dat", big},
                {"Data/small.dat", {'d'}},
                {"small.txt", {'s'}}},
               1);
  package_.intoArchive = true;
  ASSERT_EQ(Apply(), kResultApplied);
  EXPECT_EQ(Read("bin/big.bin"), big);
  const auto placed = package_.archive.Find("Data/big.dat");
  ASSERT_TRUE(placed.has_value());

  // The ranges handed over for each file, in order.
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> ranges;
  for (const std::string& call : log_.Starting("write-back ")) {
    std::istringstream words(call.substr(call.find(' ') + 1));
    std::string path;
    uint64_t offset = 0, length = 0;
    words >> path >> offset >> length;
    ranges[path].emplace_back(offset, length);
  }
  struct Expected {
    std::string path;
    uint64_t from;      // where the file's bytes begin
    bool tailHandedOn;  // another placement followed, which hands on the tail below a step
  } files[] = {
      {Target() + "bin/big.bin" + kTemporarySuffix, 0, false},
      {Target() + "Data/Patch0.qlp", static_cast<uint64_t>(placed->offset), true},
  };
  for (const Expected& file : files) {
    SCOPED_TRACE(file.path);
    // Back to back from the file's start, each at least one step and less than a step and a
    // write, except a tail handed on.
    std::vector<std::pair<uint64_t, uint64_t>> handed = ranges[file.path];
    uint64_t next = file.from;
    for (std::size_t i = 0; i < handed.size(); ++i) {
      const auto [offset, length] = handed[i];
      EXPECT_EQ(offset, next);
      const bool tail = file.tailHandedOn && i + 1 == handed.size();
      if (!tail) {
        EXPECT_GE(length, kStep);
      }
      EXPECT_LT(length, kStep + package_format::kChunkSize);
      next = offset + length;
    }
    if (file.tailHandedOn) {
      EXPECT_EQ(next, file.from + kSize) << "the whole file is handed over";
    } else {
      EXPECT_GT(next + kStep, file.from + kSize) << "a whole step was left to the flush";
      EXPECT_LE(next, file.from + kSize);
    }
  }
  EXPECT_EQ(ranges.size(), 2u) << "only the large outputs are handed over";
}

}  // namespace
