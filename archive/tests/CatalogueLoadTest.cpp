// Opening an archive for update: what the catalogue makes of the index on disk.
#include <gtest/gtest.h>

#include "archive/NameKey.h"
#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "archive/tests/CatalogueLoadFixture.h"

namespace {

using namespace archive_format;
using namespace archive_testing;
using catalogue_testing::CatalogueLoadTest;
using testing_support::WriteWholeFile;
using Entries = std::vector<archive::ArchiveIndexEntry>;

// Covers the 20-byte header and the 0x200000 bytes of index region behind it, so the first byte
// free for file data is 0x200014.
const archive::ArchiveIndexEntry kReserved{"HeaderFileName", 0, 0x200014};

TEST(NameKeyTest, FoldsOnlyTheAsciiLowerCaseLetters) {
  struct Case {
    const char* name;
    std::string in, key;
  };
  // The edge case uses the neighbours of both letter ranges: ` and { around a-z, @ and [ around
  // A-Z. Folding goes byte by byte without regard to GBK pairs, so a trail byte 0x61 becomes 0x41
  // and two different characters can share a key.
  const Case cases[] = {
      {"mixed path", "Data/Item/item.dat", "DATA/ITEM/ITEM.DAT"},
      {"edges of a-z", "`az{@AZ[", "`AZ{@AZ["},
      {"GBK lead bytes kept", "\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},
      {"GBK trail byte in a-z folded", "\xB0\x61", "\xB0\x41"},
      {"bytes at and above 0x80", "\x80\xE1\xFF", "\x80\xE1\xFF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(archive::NameKey(c.in), c.key) << c.name;
}

TEST_F(CatalogueLoadTest, FreshArchiveHoldsTheReservedExtentAndTheNotice) {
  ASSERT_TRUE(archive_.CreateEmpty(path_, 502));
  ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved, {"Quillmarks", 0x200014, 54}}));
  // The reserved extent is listed among the extents but does not count as a name.
  EXPECT_EQ(archive_.NameCount(), 1u);
  ASSERT_TRUE(archive_.Find("QUILLMARKS"));
  EXPECT_EQ(archive_.Find("QUILLMARKS")->name, "Quillmarks");
  EXPECT_TRUE(archive_.IsOpen());
  EXPECT_EQ(archive_.header.version, 502u);
}

TEST_F(CatalogueLoadTest, FirstRecordOfANameWinsWhateverTheCase) {
  // The second record has the lower offset and would come first after sorting. The first still
  // wins, so duplicates are settled in index order, and the loser's extent is dropped too.
  ASSERT_TRUE(Open(MakeArchive({{"Data/A.dat", kData + 1000, 10}, {"DATA/a.DAT", kData, 20}})));
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved, {"Data/A.dat", kData + 1000, 10}}));
  EXPECT_EQ(archive_.Find("data/a.dat")->name, "Data/A.dat");
}

TEST_F(CatalogueLoadTest, ExtentsAreSortedByOffsetStably) {
  // The reserved extent and both empty files start at offset 0, so only a stable sort keeps them
  // in this order: reserved first, then empty1 and empty2 as in the index.
  ASSERT_TRUE(Open(MakeArchive({{"c", kData + 300, 10},
                                {"b", kData + 200, 10},
                                {"empty1", 0, 0},
                                {"a", kData, 10},
                                {"empty2", 0, 0}})));
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved,
                                         {"empty1", 0, 0},
                                         {"empty2", 0, 0},
                                         {"a", kData, 10},
                                         {"b", kData + 200, 10},
                                         {"c", kData + 300, 10}}));
  // Each name still finds its own extent once the list is sorted.
  for (const archive::ArchiveIndexEntry& e : archive_.Extents()) {
    if (e.name == kReserved.name) continue;
    ASSERT_TRUE(archive_.Find(e.name)) << e.name;
    // "c" is first in the index but last once sorted, so a lookup that kept positions from before
    // the sort would return another file's extent.
    EXPECT_EQ(*archive_.Find(e.name), e) << e.name;
  }
}

TEST_F(CatalogueLoadTest, EmptyIndexGivesTheReservedExtentAlone) {
  ASSERT_TRUE(Open(MakeArchive({})));
  EXPECT_EQ(archive_.Extents(), Entries{kReserved});
  EXPECT_EQ(archive_.NameCount(), 0u);
}

TEST_F(CatalogueLoadTest, NamesKeepTheirBytes) {
  const std::string full(120, 'n');  // no NUL in the field: all 120 bytes are the name
  const std::string gbk = "Data/\xD6\xD0\xCE\xC4/\xB0\x61.dat";
  ASSERT_TRUE(Open(MakeArchive({{full, kData, 4}, {gbk, kData + 4, 4}})));
  ASSERT_TRUE(archive_.Find(full));
  EXPECT_EQ(archive_.Find(full)->name.size(), 120u);
  // The trail byte 0x61 is asked for as 0x41, which folds to the same key; the name returned keeps
  // its stored bytes.
  ASSERT_TRUE(archive_.Find("DATA/\xD6\xD0\xCE\xC4/\xB0\x41.DAT")) << "same key after folding";
  EXPECT_EQ(archive_.Find("data/\xD6\xD0\xCE\xC4/\xB0\x41.dat")->name, gbk);
  EXPECT_FALSE(archive_.Find("Data/\xD6\xD1\xCE\xC4/\xB0\x61.dat")) << "a GBK byte differs";
}

TEST_F(CatalogueLoadTest, RecordsAtTheLimitsAreTrusted) {
  // 0x7FFFFFF0 + 0xF is exactly 2^31 - 1, the last end allowed. An empty file may carry an offset
  // below the data area, here 5, because it occupies no bytes.
  ASSERT_TRUE(Open(MakeArchive({{"ends at 2^31 - 1", 0x7FFFFFF0, 0xF},
                                {"first data byte", kData, 1},
                                {"empty anywhere", 5, 0}})));
  EXPECT_EQ(archive_.NameCount(), 3u);
}

TEST_F(CatalogueLoadTest, PartialOrMissingRecordsAreLeftOut) {
  const Entries three{{"a", kData, 1}, {"b", kData + 1, 1}, {"c", kData + 2, 1}};
  // The index size is 306 bytes: two whole records and 50 bytes of the third, which is left out
  // without failing the open.
  ASSERT_TRUE(Open(MakeArchive(three, 2 * 128 + 50))) << "a partial last record";
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved, three[0], three[1]}));

  Bytes cut = MakeArchive(three);
  // The header still promises 384 bytes of index, but only 356 follow it. The data of "a" and "b"
  // now lies past the end of the file, and their records are kept all the same.
  cut.resize(20 + 2 * 128 + 100);  // the file ends inside the third record
  ASSERT_TRUE(Open(cut)) << "a short read";
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved, three[0], three[1]}));
}

TEST_F(CatalogueLoadTest, MissingOrShortFileIsFalse) {
  // Nothing has been written to path_ yet, so this open meets a missing file.
  EXPECT_FALSE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  EXPECT_FALSE(testing_support::PathExists(path_)) << "a missing archive was created";
  EXPECT_FALSE(Open(Bytes(10, 0x41)));
  EXPECT_FALSE(archive_.IsOpen());
  EXPECT_FALSE(Open(Bytes(19, 0)));
  // 20 bytes is the shortest length accepted. The index offset is 0 here as well, but with an
  // index size of 0 there is no record that could overlap the header.
  EXPECT_TRUE(Open(Bytes(20, 0))) << "a bare header with an empty index";
}

TEST_F(CatalogueLoadTest, OpeningAgainStartsFromAnEmptyCatalogue) {
  ASSERT_TRUE(Open(MakeArchive({{"first", kData, 5}})));
  const std::string second = scratch_ / "second.qlp";
  WriteWholeFile(second, MakeArchive({{"second", kData, 7}}));
  // Called directly because Open would close the archive first; here the first one is still open
  // when the second is loaded.
  ASSERT_TRUE(archive_.OpenForUpdate(second, archive::Journaling::unjournaled));
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved, {"second", kData, 7}}));
  EXPECT_FALSE(archive_.Find("first"));
  EXPECT_TRUE(archive_.PlaceFile("first", 5)) << "a new name again";
}

}  // namespace
