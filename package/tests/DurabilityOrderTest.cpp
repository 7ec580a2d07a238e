// What makes an applied file last, and in which order: an unpack renames each file into place
// without waiting for the disk; an update flushes its staged files in one pass after the walk,
// then syncs each of their folders once, all before the archive's commit, and a flush or sync that
// fails leaves the installation as it was; outputs are handed to write-back as they are written;
// and a package naming one target twice ends with the later entry's bytes.
#include <gtest/gtest.h>

#include <optional>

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
#include "platform/testing/SerializedFileSystem.h"

namespace {

// The calls with every staging name's tag taken out ("a.txt.1f2e3d4c.updating" reads
// "a.txt.updating"), so that the tests can name an update's staged files.
void WithoutStagingTags(std::vector<std::string>& calls) {
  const std::string suffix = package::kTemporarySuffix;
  constexpr std::size_t kTag = 9;  // '.' and eight hex digits
  for (std::string& call : calls) {
    for (std::size_t at = call.find(suffix); at != std::string::npos;
         at = call.find(suffix, at + 1)) {
      if (at < kTag || call[at - kTag] != '.') continue;
      const bool hex = std::all_of(call.begin() + static_cast<std::ptrdiff_t>(at - kTag + 1),
                                   call.begin() + static_cast<std::ptrdiff_t>(at), [](char c) {
                                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                                   });
      if (!hex) continue;
      call.erase(at - kTag, kTag);
      at -= kTag;
    }
  }
}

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
  // An unpack, or with intoArchive_ set an update; the update stays for the test to look at.
  int Apply() {
    if (!intoArchive_)
      return package::PackageUnpack(package_).Apply(Target(), &EventLog::Record, &events_);
    update_.emplace(package_, package::InstallationUpdate::VersionCheck::none);
    return update_->Apply(Target(), &EventLog::Record, &events_);
  }

  testing_support::ScratchFolder scratch_;
  // Logs, in order, "flush PATH", "rename TO", "sync FOLDER" and "write-back PATH OFFSET LENGTH".
  testing_support::RecordingFileSystem log_;
  package::PatchPackage package_;
  bool intoArchive_ = false;
  std::optional<package::InstallationUpdate> update_;
  EventLog events_;
};

TEST_F(DurabilityOrderTest, AnUnpackRenamesEachWholeFileIntoPlaceWithoutWaitingForTheDisk) {
  WritePackage(PackagePath(), {{"a.txt", {'a'}},
                               {"Docs/b.txt", {'b'}},
                               {"bin/c.bin", {'c'}},
                               {"Docs/d.txt", {'d'}},
                               {"bin/sub/e.bin", {'e'}}});
  ASSERT_EQ(Apply(), package::kResultApplied);

  const Strings targets = {"a.txt", "Docs/b.txt", "bin/c.bin", "Docs/d.txt", "bin/sub/e.bin"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    EXPECT_LT(log_.Find("create " + Target() + target + package::kTemporarySuffix),
              log_.Find("rename " + Target() + target))
        << "written under the temporary name, then renamed";
    EXPECT_EQ(Read(target), Bytes{static_cast<uint8_t>(target[target.size() - 5])})
        << "the letter before the dot";
  }
  EXPECT_EQ(log_.Starting("flush "), Strings{});
  EXPECT_EQ(log_.Starting("sync "), Strings{});
  EXPECT_EQ(Tree(Target()), (Strings{"Docs/", "Docs/b.txt", "Docs/d.txt", "a.txt", "bin/",
                                     "bin/c.bin", "bin/sub/", "bin/sub/e.bin"}))
      << "no temporary file stays";
  EXPECT_EQ(events_.entryEvents.size(), 2 * targets.size());
}

TEST_F(DurabilityOrderTest, AnUpdateStagesPlainFilesAndRenamesThemOnlyAfterTheCommit) {
  fs::create_directories(Target() + "Data");
  archive::ResourceArchive fresh;
  ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
  WritePackage(PackagePath(), {{"Data/in-archive.dat", {'x'}},
                               {"bin/plain.bin", {'p'}},
                               {"a.txt", {'a'}},
                               {"bin/sub/q.bin", {'q'}}});
  intoArchive_ = true;
  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(Read("bin/plain.bin"), Bytes{'p'});
  WithoutStagingTags(log_.calls);

  // Every staged file is flushed, and only once the last of them is written.
  const Strings plain = {"bin/plain.bin", "a.txt", "bin/sub/q.bin"};
  const std::size_t lastCreated = log_.FindLast("create " + Target() + "bin/sub/q.bin");
  std::size_t lastFlush = 0;
  for (const std::string& file : plain) {
    SCOPED_TRACE(file);
    const std::size_t flush = log_.Find("flush " + Target() + file + package::kTemporarySuffix);
    ASSERT_LT(flush, log_.calls.size()) << "never flushed";
    EXPECT_GT(flush, lastCreated) << "flushed before the walk ended";
    lastFlush = std::max(lastFlush, flush);
  }
  for (const char* folder : {"", "bin/", "bin/sub/"}) {
    EXPECT_LT(lastFlush, log_.Find("sync " + Target() + folder))
        << "the name in \"" << folder << "\" made durable before all the staged bytes";
  }

  const std::string journal = Target() + "Data/Patch0.qlp.journal";
  const std::size_t stagedFlush =
      log_.Find("flush " + Target() + "bin/plain.bin" + package::kTemporarySuffix);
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
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "sync " + Target() + "bin/"), 2)
      << "once for the staged name, once for the renamed one";
}

TEST_F(DurabilityOrderTest, AStagedFileMadeAgainIsFlushedOnceWithItsLastEntry) {
  // The earlier entry's staged file is made anew by the later one: flushing it as well would
  // cost a flush, and on Windows a batch still flushing it would keep it from being made anew.
  fs::create_directories(Target() + "Data");
  archive::ResourceArchive fresh;
  ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
  WritePackage(PackagePath(),
               {{"Docs/x.txt", {'a'}}, {"Docs/y.txt", {'y'}}, {"Docs/x.txt", {'b'}}});
  intoArchive_ = true;
  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(Read("Docs/x.txt"), Bytes{'b'});
  WithoutStagingTags(log_.calls);
  const std::string staged = Target() + "Docs/x.txt" + package::kTemporarySuffix;
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "flush " + staged), 1);
  EXPECT_GT(log_.Find("flush " + staged), log_.FindLastExactly("create " + staged))
      << "flushed before it was made for the last time";
}

// The batch of the Windows build, over the recording file system, its calls one at a time: each
// file handed over open is flushed on the batch's thread through its own handle.
class FlushingThroughHandles final : public testing_support::SerializedFileSystem {
 public:
  using SerializedFileSystem::SerializedFileSystem;
  std::unique_ptr<platform::FlushBatch> StartFlushBatch() override {
    return platform::StartFlushingBeside(*this);
  }
};

TEST(DurabilityOrder, EachStagedFileIsFlushedThroughTheHandleOfItsLastEntry) {
  using namespace platform::open_flags;
  testing_support::ScratchFolder scratch;
  testing_support::RecordingFileSystem log;
  FlushingThroughHandles files(log);
  const std::string target = scratch / "game/";
  fs::create_directories(target + "Data");
  archive::ResourceArchive fresh;
  ASSERT_TRUE(fresh.CreateEmpty(target + "Data/Patch0.qlp", 502));
  WritePackage(scratch / "patch.exe",
               {{"Docs/x.txt", {'a'}}, {"Docs/y.txt", {'y'}}, {"Docs/x.txt", {'b'}}});
  package::PatchPackage package(files, scratch / "patch.exe");
  package::InstallationUpdate update(package, package::InstallationUpdate::VersionCheck::none);
  EventLog events;
  log.TakeFlags();
  ASSERT_EQ(update.Apply(target, &EventLog::Record, &events), package::kResultApplied);
  EXPECT_EQ(testing_support::ReadWholeFile(target + "Docs/x.txt"), Bytes{'b'});
  WithoutStagingTags(log.calls);
  for (const char* name : {"Docs/x.txt", "Docs/y.txt"}) {
    const std::string staged = target + name + package::kTemporarySuffix;
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "flush " + staged), 1) << name;
    EXPECT_GT(log.Find("flush " + staged), log.FindLastExactly("create " + staged)) << name;
  }
  const std::vector<uint32_t> flags = log.TakeFlags();
  EXPECT_EQ(std::count(flags.begin(), flags.end(), modeWrite | shareDenyNone), 0)
      << "a staged file was opened again by name to be flushed";
}

TEST_F(DurabilityOrderTest, OfSpellingsOfOneWindowsFileTheLastEntryStays) {
  // Spellings of one file are staged once, under the first entry's spelling, the last entry's
  // bytes staying, and the update commits whole: no journal stays behind for a rename the commit
  // could not make.
  const struct {
    const char* why;
    std::vector<package_testing::FileSpec> entries;
    const char* file;  // where the last entry's bytes are read back
  } rows[] = {
      {"case and a trailing dot",
       {{"docs/README.TXT", {'a'}}, {"Docs/readme.txt.", {'b'}}, {"docs/README.TXT", {'c'}}},
       "docs/README.TXT"},
      {"an empty folder part", {{"docs/x.txt", {'a'}}, {"docs//x.txt", {'c'}}}, "docs/x.txt"},
      // Natively two folders, of which the first entry's is made first.
      {"the folder in capitals", {{"docs/x.txt", {'a'}}, {"DOCS/x.txt", {'c'}}}, "docs/x.txt"},
      {"the folder with a trailing dot and blank",
       {{"docs/x.txt", {'a'}}, {"docs. /x.txt", {'c'}}},
       "docs/x.txt"},
      {"a \".\" folder part",
       {{"./docs/x.txt", {'a'}}, {"docs/./x.txt", {'b'}}, {"docs/x.txt", {'c'}}},
       "docs/x.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(Target());
    fs::create_directories(Target() + "Data");
    archive::ResourceArchive fresh;
    ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
    fresh.Close();
    WritePackage(PackagePath(), row.entries);
    intoArchive_ = true;
    ASSERT_EQ(Apply(), package::kResultApplied);
    EXPECT_EQ(Read(row.file), Bytes{'c'});
    EXPECT_FALSE(fs::exists(Target() + "Data/Patch0.qlp.journal")) << "the update did not finish";
    for (const auto& item : fs::recursive_directory_iterator(Target())) {
      EXPECT_EQ(item.path().string().find(".updating"), std::string::npos) << item.path();
    }
  }
}

TEST_F(DurabilityOrderTest, AFlushOrSyncThatFailsBeforeTheCommitFailsTheUpdateAndChangesNothing) {
  struct Case {
    const char* name;
    std::string failFlushOf;
    std::string failSyncOf;
  } cases[] = {
      {"the second staged file's flush", Target() + "bin/b.bin.", ""},
      {"a staged name's folder sync", "", Target() + "Docs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Target());
    fs::create_directories(Target() + "Data");
    fs::create_directories(Target() + "Docs");
    testing_support::WriteWholeFile(Target() + "Docs/a.txt", Bytes{'o', 'l', 'd'});
    archive::ResourceArchive fresh;
    ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
    fresh.Close();
    const Bytes archiveBefore = Read("Data/Patch0.qlp");
    WritePackage(PackagePath(),
                 {{"Docs/a.txt", {'a'}}, {"bin/b.bin", {'b'}}, {"Data/c.dat", {'c'}}});
    intoArchive_ = true;
    log_.failFlushOf = c.failFlushOf;
    log_.failSyncOf = c.failSyncOf;
    try {
      Apply();
      ADD_FAILURE() << "the failure was not reported";
    } catch (const platform::FileError& error) {
      EXPECT_TRUE(error.path().starts_with(c.failFlushOf.empty() ? c.failSyncOf : c.failFlushOf))
          << error.what();
    }
    EXPECT_EQ(Read("Docs/a.txt"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Read("Data/Patch0.qlp"), archiveBefore);
    EXPECT_EQ(Tree(Target()), (Strings{"Data/", "Data/Patch0.qlp", "Docs/", "Docs/a.txt"}))
        << "no staged file, no journal and no folder the update made stays";
  }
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
       package::kResultApplied,
       second,
       {"begin Docs/x.dat", "applied Docs/x.dat", "begin Docs/x.dat", "applied Docs/x.dat"}},
      {"the later is damaged: the earlier bytes stay",
       {{"Docs/x.dat", Deflate(first), 3000}, {"Docs/x.dat", damaged, 2000}},
       package::kResultEntryFailed,
       first,
       {"begin Docs/x.dat", "applied Docs/x.dat", "begin Docs/x.dat"}},
      {"the earlier is damaged: the later bytes",
       {{"Docs/x.dat", damaged, 2000}, {"Docs/x.dat", Deflate(first), 3000}},
       package::kResultEntryFailed,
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
  constexpr uint64_t kStep = package::DiskOutput::kWriteBackBytes;
  constexpr std::size_t kSize = 2 * kStep + 12345;
  const Bytes big = SampleBytes(kSize, 7);
  fs::create_directories(Target() + "Data");
  archive::ResourceArchive fresh;
  ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
  WritePackage(PackagePath(),
               {{"bin/big.bin", big},
                {"Data/big.dat", big},
                {"Data/small.dat", {'d'}},
                {"small.txt", {'s'}}},
               1);
  intoArchive_ = true;
  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(Read("bin/big.bin"), big);
  WithoutStagingTags(log_.calls);
  const auto placed = update_->archive().Find("Data/big.dat");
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
  // Each large output is handed over in steps as it is written; the tail below a step is left to
  // the flush before the commit (a staged file's to the update's flush batch, an archive file's
  // to the range of the files placed right behind it). A small staged file is not handed over.
  struct Expected {
    std::string path;
    uint64_t from;  // where the file's bytes begin
    uint64_t size;
  } files[] = {
      {Target() + "bin/big.bin" + package::kTemporarySuffix, 0, kSize},
      {Target() + "Data/Patch0.qlp", static_cast<uint64_t>(placed->offset), kSize},
      {Target() + "small.txt" + package::kTemporarySuffix, 0, 1},
  };
  EXPECT_EQ(ranges.size(), 2u) << "the large outputs are handed over as they are written";
  for (const Expected& file : files) {
    SCOPED_TRACE(file.path);
    // Back to back from the file's start, each at least one step and less than a step and a write.
    std::vector<std::pair<uint64_t, uint64_t>> handed = ranges[file.path];
    uint64_t next = file.from;
    for (const auto& [offset, length] : handed) {
      EXPECT_EQ(offset, next);
      EXPECT_GE(length, kStep);
      EXPECT_LT(length, kStep + package_format::kChunkSize);
      next = offset + length;
    }
    EXPECT_GT(next + kStep, file.from + file.size) << "less than a step was left to the flush";
    EXPECT_LE(next, file.from + file.size);
  }
}

}  // namespace
