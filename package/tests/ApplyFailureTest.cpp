// Entries that fail: the entry fails alone (event 1000, no 1001, result 1005), writes nothing,
// leaves any earlier file of its name as it was, and the walk goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ApplyTestSupport.h"
#include "package/DiskOutput.h"
#include "package/PackageFormat.h"

namespace {

using namespace package_testing;
using testing_support::SampleBytes;
using testing_support::WriteWholeFile;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

using ApplyFailureTest = ApplyFixture;

TEST_F(ApplyFailureTest, EntryWhoseFileCannotBeCreatedFailsWhileTheOthersApply) {
  struct Case {
    const char* name;
    std::string path;  // of the entry that must fail
    std::function<void(const std::string& target)> block;
  } cases[] = {
      {"a folder in the way of the file", "Data/blocked.dat",
       [](const std::string& t) { fs::create_directories(t + "Data/blocked.dat/inner"); }},
      {"a file in the way of its folder", "Blocked/x.dat",
       [](const std::string& t) { WriteWholeFile(t + "Blocked", "a file"); }},
      {"a folder in the way of the temporary file", "x.dat",
       [](const std::string& t) { fs::create_directories(t + "x.dat" + kTemporarySuffix); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Target());
    fs::create_directory(Target());
    c.block(Target());
    const Strings before = Tree(Target());
    WriteRaw({{"first.txt", Deflate({'1'}), 1},
              {c.path, Deflate({'x'}), 1},
              {"Data/last.txt", Deflate({'2'}), 1}});
    log_ = {};

    EXPECT_EQ(Apply(), kResultEntryFailed);
    const std::string failed = package_.entries[1].RelativePath();
    EXPECT_EQ(log_.entryEvents,
              (Strings{"begin /first.txt", "applied /first.txt", "begin " + failed,
                       "begin Data/last.txt", "applied Data/last.txt"}));
    EXPECT_EQ(Read("first.txt"), Bytes{'1'});
    EXPECT_EQ(Read("Data/last.txt"), Bytes{'2'});
    Strings after = Tree(Target());
    std::erase(after, "first.txt");
    std::erase(after, "Data/last.txt");
    if (std::find(before.begin(), before.end(), "Data/") == before.end()) {
      std::erase(after, "Data/");
    }
    EXPECT_EQ(after, before) << "the failed entry changed the tree";
  }
}

TEST_F(ApplyFailureTest, PathOf260CharactersOrMoreFails) {
  const std::string target = scratch_ / std::string(150, 't') + "/";
  fs::create_directory(target);
  const std::string name(259 - target.size(), 'n');  // target + "Data/" + name: 264 characters
  WriteRaw({{"Data/" + name, Deflate({'x'}), 1}, {"short.txt", Deflate({'s'}), 1}});
  EXPECT_EQ(package_.Apply(target, &EventLog::Record, &log_), kResultEntryFailed);
  EXPECT_EQ(log_.entryEvents,
            (Strings{"begin Data/" + name, "begin /short.txt", "applied /short.txt"}));
  EXPECT_EQ(Tree(target), (Strings{"Data/", "short.txt"}));
}

// Every unsafe entry fails after its begin event; nothing is made for it, inside the target or
// beside it. The safe entries around them apply.
TEST_F(ApplyFailureTest, UnsafePathsFailAndMakeNothing) {
  const std::string unsafe[] = {
      "../escaped.txt",
      "Data/../../escaped.txt",
      "Data\\..\\..\\escaped.txt",
      "C:/escaped.txt",
      "Data/a.txt:stream",
      "CON",
      "Data/nul.txt",
      "Devices/COM1/x.dat",
      "lpt9",
      "Data/",
      "",
  };
  std::vector<RawEntry> raw = {{"ok.txt", Deflate({'o'}), 1}};
  for (const std::string& path : unsafe)
    raw.push_back({path, Deflate({'x'}), 1});
  raw.push_back({"/abs.txt", Deflate({'a'}), 1});
  WriteRaw(raw);

  EXPECT_EQ(Apply(), kResultEntryFailed);
  Strings expected = {"begin /ok.txt", "applied /ok.txt"};
  for (std::size_t i = 1; i + 1 < package_.entries.size(); ++i) {
    expected.push_back("begin " + package_.entries[i].RelativePath());
  }
  expected.insert(expected.end(), {"begin /abs.txt", "applied /abs.txt"});
  EXPECT_EQ(log_.entryEvents, expected);
  EXPECT_EQ(Tree(scratch_.path()), (Strings{"game/", "game/abs.txt", "game/ok.txt", "patch.exe"}));
}

// Each row spoils the stream or the record of two entries: one whose file existed before and one
// new one. Both fail; the old file keeps its bytes, no new or temporary file appears.
TEST_F(ApplyFailureTest, DamagedStreamsFailAndKeepTheEarlierFile) {
  const Bytes contents = SampleBytes(200'000, 11);
  const Bytes good = Deflate(contents, 9);
  struct Case {
    const char* name;
    std::function<void(RawEntry&)> spoilEntry;
    std::function<void(Bytes& package, std::size_t record)> spoilRecord;
  } cases[] = {
      {"scrambled deflate data",
       [](RawEntry& e) {
         e.stream[60] ^= 0xFF;
         e.stream[61] ^= 0x0F;
       },
       nullptr},
      {"wrong checksum", [](RawEntry& e) { e.stream.back() ^= 1; }, nullptr},
      {"bad zlib header", [](RawEntry& e) { e.stream[0] = 0x12; }, nullptr},
      {"stream cut short, the directory behind it",
       [](RawEntry& e) { e.stream.resize(e.stream.size() / 2); }, nullptr},
      {"recorded size one byte short", nullptr,
       [&](Bytes& p, std::size_t r) { PutLE32(p, r + kUnpackedSizeField, contents.size() - 1); }},
      {"recorded size one byte long", nullptr,
       [&](Bytes& p, std::size_t r) { PutLE32(p, r + kUnpackedSizeField, contents.size() + 1); }},
      {"data offset past the end of the file", nullptr,
       [](Bytes& p, std::size_t r) { PutLE32(p, r + kDataOffsetField, 0x7FFFFFF0); }},
      {"data offset inside the directory", nullptr,
       [](Bytes& p, std::size_t r) { PutLE32(p, r + kDataOffsetField, uint32_t(r)); }},
  };
  const Bytes old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Target());
    WriteWholeFile(InTarget("Data/old.dat"), old);
    std::vector<RawEntry> raw = {{"Data/old.dat", good, uint32_t(contents.size())},
                                 {"Data/new.dat", good, uint32_t(contents.size())},
                                 {"fine.txt", Deflate({'f'}), 1}};
    if (c.spoilEntry) {
      c.spoilEntry(raw[0]);
      c.spoilEntry(raw[1]);
    }
    Bytes bytes = LayOutPackage(Stub(), raw);
    if (c.spoilRecord) {
      c.spoilRecord(bytes, RecordOffset(bytes.size(), 3, 0));
      c.spoilRecord(bytes, RecordOffset(bytes.size(), 3, 1));
    }
    WriteWholeFile(PackagePath(), bytes);
    log_ = {};

    EXPECT_EQ(Apply(), kResultEntryFailed);
    EXPECT_EQ(log_.entryEvents, (Strings{"begin Data/old.dat", "begin Data/new.dat",
                                         "begin /fine.txt", "applied /fine.txt"}));
    EXPECT_EQ(Read("Data/old.dat"), old);
    EXPECT_EQ(Tree(Target()), (Strings{"Data/", "Data/old.dat", "fine.txt"}));
  }
}

TEST_F(ApplyFailureTest, ExistingFileThatRefusesWritingIsNotReplaced) {
  WriteWholeFile(InTarget("a.dat"), "old");
  fs_.readOnly.insert(InTarget("a.dat"));
  WritePackage(PackagePath(), {{"a.dat", {'n', 'e', 'w'}}, {"b.dat", {'b'}}});
  EXPECT_EQ(Apply(), kResultEntryFailed);
  EXPECT_EQ(log_.entryEvents, (Strings{"begin /a.dat", "begin /b.dat", "applied /b.dat"}));
  EXPECT_EQ(Read("a.dat"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Tree(Target()), (Strings{"a.dat", "b.dat"}));
}

TEST_F(ApplyFailureTest, RenameThatFailsFailsTheEntryAndRemovesTheTemporaryFile) {
  WriteWholeFile(InTarget("a.dat"), "old");
  WritePackage(PackagePath(), {{"a.dat", {'n', 'e', 'w'}}});
  fs_.failRenames = true;
  EXPECT_EQ(Apply(), kResultEntryFailed);
  EXPECT_EQ(log_.entryEvents, Strings{"begin /a.dat"});
  EXPECT_EQ(Read("a.dat"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Tree(Target()), Strings{"a.dat"});
}

// Countdown: the Nth file operation fails, for N = 1, 2, ... until a run completes. Each failed
// run throws the file error, and leaves every file either as it was or wholly new, never partial,
// and no temporary file.
TEST_F(ApplyFailureTest, FileErrorAtAnyStepLeavesNoPartialFile) {
  const Bytes big = SampleBytes(5 * kChunkSize / 2, 12);
  const Bytes old = {'o', 'l', 'd'};
  WritePackage(PackagePath(), {{"Data/a.dat", SampleBytes(5000, 13)}, {"big.bin", big}}, 0);
  int failedRuns = 0;
  for (int n = 1; n < 500; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " fails");
    fs::remove_all(Target());
    WriteWholeFile(InTarget("Data/a.dat"), old);
    WriteWholeFile(InTarget("big.bin"), old);
    fs_.Plan({n, testing_support::fault_calls::kHandleCalls});
    try {
      EXPECT_EQ(Apply(), kResultApplied);
      EXPECT_FALSE(fs_.Fired());
      EXPECT_EQ(Read("big.bin"), big);
      break;
    } catch (const platform::FileError& error) {
      ++failedRuns;
      EXPECT_TRUE(fs_.Fired()) << error.what();
      EXPECT_EQ(error.operation() + " " + error.path(), fs_.FirstFailure())
          << "the error is not the injected one: " << error.what();
    }
    EXPECT_EQ(Tree(Target()), (Strings{"Data/", "Data/a.dat", "big.bin"}));
    const Bytes a = Read("Data/a.dat");
    EXPECT_TRUE(a == old || a == SampleBytes(5000, 13)) << "Data/a.dat is partial";
    const Bytes b = Read("big.bin");
    EXPECT_TRUE(b == old || b == big) << "big.bin is partial";
  }
  fs_.PassThrough();
  EXPECT_GT(failedRuns, 5) << "the countdown should have covered every operation of a run";
}

}  // namespace
