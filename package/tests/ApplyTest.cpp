// Applying good packages: every byte lands where its path says, with the events in order.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "ApplyTestSupport.h"
#include "package/PackageFormat.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

using namespace package_testing;
using testing_support::SampleBytes;
using Strings = std::vector<std::string>;

using ApplyTest = ApplyFixture;

// "./" is the working folder: here that of files in memory, so the process's own stays put.
TEST_F(ApplyTest, ExamplePackageUnpacksBelowTheCurrentFolderWithoutEvents) {
  const Bytes item = SampleBytes(288'658, 1);
  testing_support::MemoryFileSystem memory;
  memory.WriteWholeFile("/scratch/patch.exe",
                        PackageBytes(std::vector<FileSpec>{{"Data/Item/Item.dat", item}}, Stub()));
  ASSERT_TRUE(memory.MakeFolders("/scratch/game"));
  memory.SetWorkingFolder("/scratch/game");
  testing_support::FaultInjectionFileSystem files(memory);
  package::PatchPackage package(files, "/scratch/patch.exe");

  EXPECT_EQ(package::PackageUnpack(package).Apply("./", nullptr, nullptr), package::kResultApplied);
  EXPECT_EQ(memory.Tree("/scratch/game"), (Strings{"Data/", "Data/Item/", "Data/Item/Item.dat"}));
  EXPECT_EQ(memory.ReadWholeFile("/scratch/game/Data/Item/Item.dat"), item);
  EXPECT_EQ(files.foldersMade, (Strings{"./Data", "./Data/Item"})) << "only those missing";
}

TEST_F(ApplyTest, StreamConsumedInOneStepSendsBeginAndAppliedOnly) {
  WritePackage(PackagePath(), {{"Data/Item/Item.dat", SampleBytes(288'658, 1)}});
  EXPECT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(log_.entryEvents, (Strings{"begin Data/Item/Item.dat", "applied Data/Item/Item.dat"}));
  EXPECT_EQ(log_.items, (std::vector<const void*>(2, &unpack_->entries()[0])))
      << "entry events point at the entry in the unpack's `entries`";
  EXPECT_TRUE(log_.percents.empty());
}

// Each level in turn: a package of every shape of entry, every byte compared.
TEST_F(ApplyTest, EveryByteSurvivesAtLevels0To9) {
  const std::vector<FileSpec> files = {
      {"empty.dat", {}},
      {"readme.txt", SampleBytes(1000, 2)},
      {"/abs.txt", SampleBytes(10, 3)},
      {"Data/Item/Deep/Nested/x.bin", SampleBytes(70'000, 4)},
      {"Sound/big.wav", SampleBytes(3 * package_format::kChunkSize + 123, 5)},
      {"Music\\Theme\\a.ogg", SampleBytes(5000, 6)},
  };
  const std::map<std::string, std::string> landsAt = {{"/abs.txt", "abs.txt"},
                                                      {"Music\\Theme\\a.ogg", "Music/Theme/a.ogg"}};
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    RemoveTree(Target());
    MakeFolders(Target());
    WritePackage(PackagePath(), files, level);
    log_ = {};

    ASSERT_EQ(Apply(), package::kResultApplied);
    for (const FileSpec& file : files) {
      const auto moved = landsAt.find(file.path);
      EXPECT_EQ(Read(moved == landsAt.end() ? file.path : moved->second), file.contents)
          << file.path;
    }
    EXPECT_EQ(Tree(Target()),
              (Strings{"Data/", "Data/Item/", "Data/Item/Deep/", "Data/Item/Deep/Nested/",
                       "Data/Item/Deep/Nested/x.bin", "Music/", "Music/Theme/", "Music/Theme/a.ogg",
                       "Sound/", "Sound/big.wav", "abs.txt", "empty.dat", "readme.txt"}))
        << "no temporary file may stay";
    EXPECT_EQ(log_.entryEvents.size(), 2 * files.size());
  }
}

TEST_F(ApplyTest, ProgressRisesWithinEachEntryBetweenItsBeginAndApplied) {
  WritePackage(PackagePath(),
               {{"big.bin", SampleBytes(5 * package_format::kChunkSize / 2, 7)}, {"small", {1}}},
               0);
  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(log_.entryEvents,
            (Strings{"begin /big.bin", "applied /big.bin", "begin /small", "applied /small"}));
  ASSERT_GE(log_.percents.size(), 2u) << "a stream of several chunks reports its progress";
  for (std::size_t i = 0; i < log_.percents.size(); ++i) {
    EXPECT_LE(log_.percents[i], 100u);
    if (i > 0) {
      EXPECT_LE(log_.percents[i - 1], log_.percents[i]) << "event " << i;
    }
  }
  EXPECT_EQ(log_.total, 4 + log_.percents.size());
}

// The recorded packed size only scales the percentage; reads are never limited by it.
TEST_F(ApplyTest, PackedSizeServesOnlyThePercentage) {
  const Bytes big = SampleBytes(5 * package_format::kChunkSize / 2, 8);
  struct Case {
    uint32_t packedSize;
    uint32_t highestPercent;
  } cases[] = {{0, 100}, {20'000'000, (5 * package_format::kChunkSize / 2 + 1000) / 200'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("packed size " + std::to_string(c.packedSize));
    Bytes bytes = LayOutPackage(Stub(), {{"big.bin", Deflate(big, 0), uint32_t(big.size())}});
    PutLE32(bytes, RecordOffset(bytes.size(), 1, 0) + kPackedSizeField, c.packedSize);
    WriteWholeFile(PackagePath(), bytes);
    log_ = {};
    ASSERT_EQ(Apply(), package::kResultApplied);
    EXPECT_EQ(Read("big.bin"), big);
    ASSERT_FALSE(log_.percents.empty());
    for (uint32_t percent : log_.percents) {
      if (c.packedSize == 0) {
        EXPECT_EQ(percent, 100u);
      }
      EXPECT_LE(percent, c.highestPercent);
    }
  }
}

TEST_F(ApplyTest, ExistingFileIsReplacedWhole) {
  WriteWholeFile(InTarget("a.dat"), SampleBytes(100'000, 9));
  WritePackage(PackagePath(), {{"a.dat", {'n', 'e', 'w'}}});
  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(Read("a.dat"), (Bytes{'n', 'e', 'w'}));
}

TEST_F(ApplyTest, TargetWithoutSeparatorGetsOne) {
  WritePackage(PackagePath(), {{"Data/a.txt", {'a'}}});
  std::string target = Target();
  target.pop_back();
  ASSERT_EQ(package::PackageUnpack(package_).Apply(target, nullptr, nullptr),
            package::kResultApplied);
  EXPECT_TRUE(fs_.foldersMade.back().ends_with("game\\Data")) << fs_.foldersMade.back();
  EXPECT_EQ(Read("Data/a.txt"), Bytes{'a'});
}

TEST_F(ApplyTest, EmptyTargetIsRefusedBeforeAnythingHappens) {
  WritePackage(PackagePath(), {{"a.txt", {'a'}}});
  EXPECT_THROW(package::PackageUnpack(package_).Apply("", &EventLog::Record, &log_),
               std::invalid_argument);
  EXPECT_TRUE(fs_.opened.empty());
  EXPECT_EQ(log_.total, 0u);
}

TEST_F(ApplyTest, PackageThatCannotBeOpenedGives1006AndNoEvents) {
  EXPECT_EQ(Apply(), package::kResultCannotOpenForApply);
  EXPECT_EQ(log_.total, 0u);
  EXPECT_TRUE(Tree(Target()).empty());
}

TEST_F(ApplyTest, DirectoryIsReloadedFromThePackageFile) {
  // Whatever the object read before is replaced.
  WritePackage(PackagePath(), {{"stale", {'s'}}}, 9, 500, 499);
  ASSERT_EQ(package_.LoadDirectory(), package::kResultLoaded);
  WritePackage(PackagePath(), {{"a.txt", {'a'}}, {"b.txt", {'b'}}}, 9, 600, 599);
  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(package_.entries().size(), 2u);
  EXPECT_EQ(package_.footer().newVersion, 600u);
  EXPECT_EQ(Tree(Target()), (Strings{"a.txt", "b.txt"}));
}

TEST_F(ApplyTest, MemoryStaysFlatReadsAndWritesNeverExceedOneChunk) {
  const Bytes big = SampleBytes(5 * package_format::kChunkSize + 3, 10);
  WritePackage(PackagePath(), {{"big.bin", big}}, 1);
  fs_.largestRead = fs_.largestWrite = 0;
  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(Read("big.bin"), big);
  EXPECT_EQ(fs_.largestRead, package_format::kChunkSize);
  EXPECT_LE(fs_.largestWrite, package_format::kChunkSize);
}

}  // namespace
