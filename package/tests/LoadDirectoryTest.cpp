// Reading the footer and the directory, from good packages and from hostile ones.
#include <gtest/gtest.h>

#include "package/PatchPackage.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace package_testing;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

// The tests share one way in: bytes go to a fixed path in a scratch folder and are loaded by the
// same package_ object. That object lives through the whole test, so a second load shows whether
// anything of the first survives.
class LoadDirectoryTest : public ::testing::Test {
 protected:
  std::string PackagePath() const { return scratch_ / "patch.exe"; }
  int Load(const Bytes& bytes) {
    WriteWholeFile(PackagePath(), bytes);
    return package_.LoadDirectory(PackagePath());
  }

  // Members are built in the order declared, and package_ takes fs_ and the path from scratch_, so
  // both must stay above it.
  ScratchFolder scratch_;
  testing_support::FaultInjectionFileSystem fs_;
  package::PatchPackage package_{fs_, scratch_ / "patch.exe"};
};

TEST_F(LoadDirectoryTest, ExamplePackageLoadsAsOneSplitEntry) {
  // The stream is only 100 zero bytes while the record is patched to a packed size of 36698.
  // Loading is still expected to succeed, so the record's numbers are reported as they stand and
  // not held against the stream.
  Bytes bytes = LayOutPackage(Stub(), {{"Data/Item/Item.dat", Bytes(100), 0}});
  const std::size_t record = RecordOffset(bytes.size(), 1, 0);
  PutLE32(bytes, record + kUnpackedSizeField, 288658);
  PutLE32(bytes, record + kPackedSizeField, 36698);
  PutLE32(bytes, record + kDataOffsetField, 299008);

  ASSERT_EQ(Load(bytes), package::kResultLoaded);
  EXPECT_EQ(package_.footer(),
            (package::PackageFooter{package_format::kPackageMagic, 503, 502, 1}));
  ASSERT_EQ(package_.entries().size(), 1u);
  EXPECT_EQ(package_.entries()[0],
            (package::PackageEntry{"Item.dat", "Data/Item", 288658, 36698, 299008, {}}));
}

TEST_F(LoadDirectoryTest, RecordsKeepTheirOrderAndLoadingTwiceDoesNotDuplicate) {
  // The names are deliberately not in alphabetical order, so a directory sorted on loading would
  // fail here.
  WritePackage(PackagePath(), {{"b.txt", Bytes(5, 'b')}, {"a/a.txt", Bytes(3, 'a')}, {"c", {}}});
  // Both rounds use the same object: entries appended instead of replaced would number six in the
  // second.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(package_.LoadDirectory(PackagePath()), package::kResultLoaded) << "round " << round;
    ASSERT_EQ(package_.entries().size(), 3u) << "round " << round;
    EXPECT_EQ(package_.entries()[0].Path(), "b.txt");
    EXPECT_EQ(package_.entries()[1].Path(), "a/a.txt");
    EXPECT_EQ(package_.entries()[2].Path(), "c");
    // Offsets count from the start of the file, so the first stream begins where the stub ends.
    EXPECT_EQ(package_.entries()[0].dataOffset, Stub().size());
    EXPECT_EQ(package_.entries()[1].unpackedSize, 3u);
  }
}

// Only the separator at the cut is dropped; the others stay as written. "\Docs\a.txt" is cut at
// its second backslash into "\Docs" and "a.txt", so Path() gives "\Docs/a.txt" and DiskPath()
// "Docs/a.txt". An empty folder adds no separator, which is why "/abs" comes back as "abs".
TEST(MakeEntry, SplitsAtTheLastSeparatorOfEitherKind) {
  // Path() joins the two with '/'; DiskPath() is that without leading separators.
  struct Case {
    const char* path;
    const char* folder;
    const char* fileName;
    const char* joined;
    const char* onDisk;
  } cases[] = {
      {"Data/Item/Item.dat", "Data/Item", "Item.dat", "Data/Item/Item.dat", "Data/Item/Item.dat"},
      {"readme.txt", "", "readme.txt", "readme.txt", "readme.txt"},
      {"/abs", "", "abs", "abs", "abs"},
      {"/Docs/a.txt", "/Docs", "a.txt", "/Docs/a.txt", "Docs/a.txt"},
      {"\\Docs\\a.txt", "\\Docs", "a.txt", "\\Docs/a.txt", "Docs/a.txt"},
      {"Data/", "Data", "", "Data/", "Data/"},
      {"Data\\Item/x.dat", "Data\\Item", "x.dat", "Data\\Item/x.dat", "Data\\Item/x.dat"},
      {"Data/Item\\x.dat", "Data/Item", "x.dat", "Data/Item/x.dat", "Data/Item/x.dat"},
      {"a//b", "a/", "b", "a//b", "a//b"},
  };
  for (const Case& c : cases) {
    package::PackageEntry entry = package::MakeEntry({c.path, 1, 2, 3});
    EXPECT_EQ(entry.folder, c.folder) << c.path;
    EXPECT_EQ(entry.fileName, c.fileName) << c.path;
    EXPECT_EQ(entry.Path(), c.joined) << c.path;
    EXPECT_EQ(entry.DiskPath(), c.onDisk) << c.path;
    // 1 + 2 + 3: the numbers pass through the split.
    EXPECT_EQ(entry.unpackedSize + entry.packedSize + entry.dataOffset, 6u) << c.path;
  }
}

TEST_F(LoadDirectoryTest, MissingFileGives1000AndTheResetFooter) {
  // What was read before is forgotten.
  WriteWholeFile(scratch_ / "earlier.exe", LayOutPackage(Stub(), {{"a", Deflate({}), 0}}));
  // This load has to succeed, or the footer and entries would be empty below without anything
  // having been forgotten.
  ASSERT_EQ(package_.LoadDirectory(scratch_ / "earlier.exe"), package::kResultLoaded);
  EXPECT_EQ(package_.LoadDirectory(scratch_ / "missing.exe"), package::kResultCannotOpenPackage);
  EXPECT_EQ(package_.footer(), package::PackageFooter{});
  EXPECT_TRUE(package_.entries().empty());
}

TEST_F(LoadDirectoryTest, WrongMagicGives1001AndKeepsTheBytesRead) {
  Bytes bytes = LayOutPackage(Stub(), {{"a", Deflate({}), 0}});
  // The magic is stored low byte first, so changing its first byte from 0x4B to 0x4A turns
  // 0x5041434B into 0x5041434A.
  bytes[bytes.size() - kMagicFromEnd] = 0x4A;
  EXPECT_EQ(Load(bytes), package::kResultBadPackage);
  // The refused footer stays readable with its versions and count, while no entry is taken from
  // the directory.
  EXPECT_EQ(package_.footer(), (package::PackageFooter{0x5041434A, 503, 502, 1}));
  EXPECT_TRUE(package_.entries().empty());
}

TEST_F(LoadDirectoryTest, FileShorterThanAFooterGives1001) {
  // A footer is 16 bytes, so 15 is the longest file that cannot hold one and 0 is the empty file.
  for (std::size_t length : {0, 1, 15}) {
    EXPECT_EQ(Load(Bytes(length, 0x4B)), package::kResultBadPackage) << length << " bytes";
    EXPECT_TRUE(package_.entries().empty());
  }
}

TEST_F(LoadDirectoryTest, FailedLoadEmptiesADirectoryLoadedBefore) {
  WritePackage(PackagePath(), {{"a", Bytes(1)}});
  ASSERT_EQ(package_.LoadDirectory(PackagePath()), package::kResultLoaded);
  Bytes bytes = testing_support::ReadWholeFile(PackagePath());
  // Only the count changes and the magic stays good, so the result must be the one for an empty
  // directory, not for a bad package.
  PutLE32(bytes, bytes.size() - kEntryCountFromEnd, 0);
  EXPECT_EQ(Load(bytes), package::kResultEmptyDirectory);
  EXPECT_TRUE(package_.entries().empty());
}

TEST_F(LoadDirectoryTest, PathFieldWithoutNulBecomesA120ByteName) {
  // 100 + 1 + 19 bytes fill the field exactly and leave no room for a NUL, so the name has to end
  // by the field's length.
  std::string path = std::string(100, 'd') + "/" + std::string(19, 'f');  // 120 bytes
  ASSERT_EQ(Load(LayOutPackage(Stub(), {{path, Deflate({}), 0}})), package::kResultLoaded);
  ASSERT_EQ(package_.entries().size(), 1u);
  EXPECT_EQ(package_.entries()[0].folder, std::string(100, 'd'));
  EXPECT_EQ(package_.entries()[0].fileName, std::string(19, 'f'));
  EXPECT_EQ(package_.entries()[0].unpackedSize, 0u) << "the numbers behind the field are intact";
}

TEST_F(LoadDirectoryTest, SeparatorsBehindTheNulDoNotSplitTheName) {
  // The explicit length 12 (5 + 1 + 6) carries the bytes behind the NUL into the field. The name
  // must be cut at the NUL before it is split, or the later '/' would make "x" the file name.
  Bytes bytes = LayOutPackage(Stub(), {{std::string("a.txt\0junk/x", 12), Deflate({}), 0}});
  ASSERT_EQ(Load(bytes), package::kResultLoaded);
  EXPECT_EQ(package_.entries()[0].folder, "");
  EXPECT_EQ(package_.entries()[0].fileName, "a.txt");
}

TEST_F(LoadDirectoryTest, ClearDirectoryResetsFooterAndEntries) {
  WritePackage(PackagePath(), {{"a", Bytes(1)}});
  ASSERT_EQ(package_.LoadDirectory(PackagePath()), package::kResultLoaded);
  package_.ClearDirectory();
  EXPECT_TRUE(package_.entries().empty());
  // Clearing puts the versions and the count to 0 but leaves the expected magic in place.
  EXPECT_EQ(package_.footer(), (package::PackageFooter{package_format::kPackageMagic, 0, 0, 0}));
}

}  // namespace
