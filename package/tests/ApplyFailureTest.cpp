// Entries that fail: the entry fails alone (event 1000, no 1001, result 1005), writes nothing,
// leaves any earlier file of its name as it was, and the walk goes on.
#include <gtest/gtest.h>

#include <functional>

#include "ApplyTestSupport.h"
#include "package/DiskOutput.h"
#include "package/PackageFormat.h"

namespace {

using namespace package_testing;
using testing_support::SampleBytes;
using Strings = std::vector<std::string>;

using ApplyFailureTest = ApplyFixture;

TEST_F(ApplyFailureTest, EntryWhoseFileCannotBeCreatedFailsWhileTheOthersApply) {
  struct Case {
    const char* name;
    std::string path;  // of the entry that must fail
    std::function<void(const std::string& target)> block;
  } cases[] = {
      {"a folder in the way of the file", "Data/blocked.dat",
       [this](const std::string& t) { MakeFolders(t + "Data/blocked.dat/inner"); }},
      {"a file in the way of its folder", "Blocked/x.dat",
       [this](const std::string& t) { WriteWholeFile(t + "Blocked", "a file"); }},
      {"a folder in the way of the temporary file", "x.dat",
       [this](const std::string& t) { MakeFolders(t + "x.dat" + package::kTemporarySuffix); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(Target());
    MakeFolders(Target());
    c.block(Target());
    const Strings before = Tree(Target());
    WriteRaw({{"first.txt", Deflate({'1'}), 1},
              {c.path, Deflate({'x'}), 1},
              {"Data/last.txt", Deflate({'2'}), 1}});
    log_ = {};

    EXPECT_EQ(Apply(), package::kResultEntryFailed);
    const std::string failed = LoggedPath(package_.entries()[1]);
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
  MakeFolders(target);
  const std::string name(259 - target.size(), 'n');  // target + "Data/" + name: 264 characters
  WriteRaw({{"Data/" + name, Deflate({'x'}), 1}, {"short.txt", Deflate({'s'}), 1}});
  package::PackageUnpack unpack(package_);
  EXPECT_EQ(unpack.Apply(target, &EventLog::Record, &log_), package::kResultEntryFailed);
  EXPECT_EQ(log_.entryEvents,
            (Strings{"begin Data/" + name, "begin /short.txt", "applied /short.txt"}));
  EXPECT_EQ(Tree(target), (Strings{"Data/", "short.txt"}));
}

TEST_F(ApplyFailureTest, ExistingFileThatRefusesWritingIsNotReplaced) {
  WriteWholeFile(InTarget("a.dat"), "old");
  fs_.readOnly.insert(InTarget("a.dat"));
  WritePackage(PackagePath(), {{"a.dat", {'n', 'e', 'w'}}, {"b.dat", {'b'}}});
  EXPECT_EQ(Apply(), package::kResultEntryFailed);
  EXPECT_EQ(log_.entryEvents, (Strings{"begin /a.dat", "begin /b.dat", "applied /b.dat"}));
  EXPECT_EQ(Read("a.dat"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Tree(Target()), (Strings{"a.dat", "b.dat"}));
}

TEST_F(ApplyFailureTest, RenameThatFailsFailsTheEntryAndRemovesTheTemporaryFile) {
  WriteWholeFile(InTarget("a.dat"), "old");
  WritePackage(PackagePath(), {{"a.dat", {'n', 'e', 'w'}}});
  fs_.failRenames = true;
  EXPECT_EQ(Apply(), package::kResultEntryFailed);
  EXPECT_EQ(log_.entryEvents, Strings{"begin /a.dat"});
  EXPECT_EQ(Read("a.dat"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Tree(Target()), Strings{"a.dat"});
}

// Countdown: the Nth file operation fails, for N = 1, 2, ... until a run completes. Each failed
// run throws the file error, and leaves every file either as it was or wholly new, never partial,
// and no temporary file.
TEST_F(ApplyFailureTest, FileErrorAtAnyStepLeavesNoPartialFile) {
  const Bytes big = SampleBytes(5 * package_format::kChunkSize / 2, 12);
  const Bytes old = {'o', 'l', 'd'};
  WritePackage(PackagePath(), {{"Data/a.dat", SampleBytes(5000, 13)}, {"big.bin", big}}, 0);
  int failedRuns = 0;
  for (int n = 1; n < 500; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " fails");
    RemoveTree(Target());
    WriteWholeFile(InTarget("Data/a.dat"), old);
    WriteWholeFile(InTarget("big.bin"), old);
    fs_.Plan({n, testing_support::fault_calls::kHandleCalls});
    try {
      EXPECT_EQ(Apply(), package::kResultApplied);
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
