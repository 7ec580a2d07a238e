// Where PlaceFile puts a file, at the boundaries of each placement rule.
#include <gtest/gtest.h>

#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "archive/testing/JournalTestFiles.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

using namespace archive_format;
using namespace archive_testing;
using platform::SeekFrom;
using testing_support::ReadWholeFile;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;
using Entries = std::vector<archive::ArchiveIndexEntry>;

// Checks which offset PlaceFile picks by setting up small layouts of files and gaps and placing
// one or more files into them. The fixture opens an archive with a given index, places by name and
// size, and reads the chosen offset from the file position that PlaceFile leaves behind. Extents
// shows the catalogue in memory, while Index shows what reached the disk, so a test must call
// CommitIndex before Index to see its placements there. Offsets are mostly given relative to
// kData, where the header and index region ends and file data begins.
const archive::ArchiveIndexEntry kReserved{"HeaderFileName", 0, 0x200014};
// The notice is the one file of a fresh archive and ends at 0x200014 + 54 = 0x20004A, or 2097226.
// The reserved entry above shows up in Extents but is not written to the index.
const archive::ArchiveIndexEntry kNotice{"Quillmarks", 0x200014, 54};

class PlacementTest : public ::testing::Test {
 protected:
  void OpenWith(const Entries& records) {
    archive_.Close();  // a file still open for update cannot be rewritten everywhere
    WriteWholeFile(path_, MakeArchive(records));
    ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  }
  void OpenFresh() {
    archive_.Close();  // see OpenWith
    ASSERT_TRUE(archive_.CreateEmpty(path_, 502));
    ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  }
  // Places and answers where the file was left, or -1 when refused.
  int64_t Place(const std::string& name, int32_t size) {
    if (!archive_.PlaceFile(name, size)) return -1;
    // A seek by 0 from the current position moves nothing and returns where PlaceFile left the
    // file.
    return static_cast<int64_t>(archive_.FileForReading().Seek(0, SeekFrom::current));
  }
  // Closes the archive first, so placements not yet committed are missing from the result and the
  // test must open the archive again before placing more.
  Entries Index() {
    archive_.Close();
    return IndexOf(ReadWholeFile(path_));
  }

  ScratchFolder scratch_;
  std::string path_ = scratch_ / "Patch0.qlp";
  archive::ResourceArchive archive_;
};

TEST_F(PlacementTest, NewFileInAFreshArchiveGoesBehindTheNotice) {
  OpenFresh();
  EXPECT_EQ(Place("Data/Item/Item.dat", 288658), 2097226);
  // Placing only assigns a range; the file grows when the bytes are written.
  EXPECT_EQ(archive_.FileForReading().GetLength(), 2097226u)
      << "PlaceFile changed the file's length";
  ASSERT_TRUE(archive_.CommitIndex());
  // Two records of 128 bytes: the notice and the new file, without the reserved entry.
  EXPECT_EQ(archive_.header.indexSize, 256u);
  EXPECT_EQ(Index(), (Entries{kNotice, {"Data/Item/Item.dat", 2097226, 288658}}));
}

TEST_F(PlacementTest, ZeroLengthFilesTakeNoRoomAndPersist) {
  OpenFresh();
  EXPECT_EQ(Place("Data/empty.dat", 0), 0x200014) << "the empty gap before the notice";
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved, {"Data/empty.dat", 0x200014, 0}, kNotice}));
  ASSERT_TRUE(archive_.CommitIndex());
  // In memory the empty file sits at 0x200014, but the index stores offset 0 for it, which is also
  // what the next opening reads back.
  EXPECT_EQ(Index(), (Entries{{"Data/empty.dat", 0, 0}, kNotice}));

  ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved, {"Data/empty.dat", 0, 0}, kNotice}));
  // The gap before the notice has no bytes, so 5 bytes go right behind the notice, at 0x200014 +
  // 54.
  EXPECT_EQ(Place("small", 5), 0x20004A) << "an empty file is no reason to append at the end";
  EXPECT_EQ(Place("other empty", 0), 0x200014);
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved,
                                         {"Data/empty.dat", 0, 0},
                                         {"other empty", 0x200014, 0},
                                         kNotice,
                                         {"small", 0x20004A, 5}}));
  ASSERT_TRUE(archive_.CommitIndex());
  EXPECT_EQ(
      Index(),
      (Entries{{"Data/empty.dat", 0, 0}, {"other empty", 0, 0}, kNotice, {"small", 0x20004A, 5}}));
}

TEST_F(PlacementTest, GapIsUsedWhenExactlyLargeEnough) {
  struct Case {
    const char* name;
    int32_t size;
    int64_t expected;
  };
  // A gap of 50 bytes between a and b; the last file ends at kData + 160.
  const Case cases[] = {
      {"exactly the gap", 50, kData + 100},
      {"one byte short of the gap", 49, kData + 100},
      {"one byte more than the gap", 51, kData + 160},
      {"empty file", 0, kData},
  };
  // The archive is rebuilt for each size, since a placement would change the gaps for the next
  // one. 49 and 50 bytes fit [kData + 100, kData + 150), 51 go behind b, and an empty file already
  // fits the zero-byte gap in front of a.
  for (const Case& c : cases) {
    OpenWith({{"a", kData, 100}, {"b", kData + 150, 10}});
    EXPECT_EQ(Place("new", c.size), c.expected) << c.name;
  }
}

TEST_F(PlacementTest, SameSizeIsOverwrittenInPlace) {
  OpenWith({{"Data/a.dat", kData, 100}, {"Data/b.dat", kData + 100, 10}});
  const Entries before = archive_.Extents();
  EXPECT_EQ(Place("DATA/A.DAT", 100), kData);
  EXPECT_EQ(archive_.Extents(), before) << "the catalogue changed, or the letter case did";
}

TEST_F(PlacementTest, ShrinkKeepsOffsetAndCaseAndFreesTheTail) {
  OpenWith({{"Data/a.dat", kData, 100}, {"Data/b.dat", kData + 100, 10}});
  EXPECT_EQ(Place("data/A.DAT", 60), kData);
  // The order matters: shrinking a freed [kData + 60, kData + 100), and the 41-byte file has to be
  // tried while those 40 bytes are still free. Placed after d, it would prove nothing about the
  // fit.
  EXPECT_EQ(Place("Data/c.dat", 41), kData + 110) << "41 bytes do not fit the freed 40";
  EXPECT_EQ(Place("Data/d.dat", 40), kData + 60) << "the freed tail is reused";
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved,
                                         {"Data/a.dat", kData, 60},
                                         {"Data/d.dat", kData + 60, 40},
                                         {"Data/b.dat", kData + 100, 10},
                                         {"Data/c.dat", kData + 110, 41}}));
}

TEST_F(PlacementTest, GrowingTheLastFile) {
  // Right behind its neighbour: it stays. With a gap before it: it moves down to the gap's start.
  OpenWith({{"a", kData, 100}, {"last", kData + 100, 50}});
  EXPECT_EQ(Place("last", 80), kData + 100);
  OpenWith({{"a", kData, 100}, {"last", kData + 120, 50}});
  // The file's own range counts as free when it grows, so the 20-byte gap and everything behind it
  // form one free range starting at kData + 100.
  EXPECT_EQ(Place("LAST", 80), kData + 100);
  EXPECT_EQ(archive_.Extents(), (Entries{kReserved, {"a", kData, 100}, {"LAST", kData + 100, 80}}))
      << "a moved file takes the letter case given now";
}

TEST_F(PlacementTest, GrowingMovesIntoTheFirstGapThatFits) {
  OpenWith(
      {{"a", kData, 100}, {"b", kData + 150, 10}, {"c", kData + 300, 10}, {"d", kData + 310, 10}});
  // The gaps are [kData + 100, kData + 150) and [kData + 160, kData + 300). 120 bytes need the
  // second, and D then sorts before c in the index.
  EXPECT_EQ(Place("D", 120), kData + 160) << "the 50-byte gap is too small, the next one fits";
  ASSERT_TRUE(archive_.CommitIndex());
  EXPECT_EQ(Index(), (Entries{{"a", kData, 100},
                              {"b", kData + 150, 10},
                              {"D", kData + 160, 120},
                              {"c", kData + 300, 10}}));
}

TEST_F(PlacementTest, KeptOldBytesAreNeverPlacedOverAndAreFreeAfterwards) {
  struct Case {
    const char* name;
    int32_t size;
    int64_t expected;
  };
  // a's old range is [kData, kData + 100); gaps of 50 behind a and of 140 behind b.
  const Case cases[] = {
      {"the same size", 100, kData + 160},
      {"smaller: the gap behind a fits, a's own range is not taken", 40, kData + 100},
      {"larger", 130, kData + 160},
      {"larger than every gap", 200, kData + 310},
      {"empty", 0, kData},
  };
  for (const Case& c : cases) {
    OpenWith({{"a", kData, 100}, {"b", kData + 150, 10}, {"c", kData + 300, 10}});
    // With kept, the search treats a's old range as occupied, so even the same size moves away:
    // 100 bytes skip the 50-byte gap and land at kData + 160.
    ASSERT_TRUE(archive_.PlaceFile("A", c.size, archive::OldBytes::kept)) << c.name;
    EXPECT_EQ(archive_.FileForReading().Seek(0, SeekFrom::current), uint64_t(c.expected)) << c.name;
    EXPECT_EQ(archive_.Find("a")->offset, c.expected) << c.name;
    EXPECT_EQ(archive_.Find("a")->name, "A") << c.name << ": a new extent takes the new case";
    // The old range is barred only during that one placement; the next file of 100 bytes takes it
    // whole.
    EXPECT_EQ(Place("new", 100), kData) << c.name << ": the old range is free";
  }
  // Where nothing else has room, the placement rules apply: the same size stays in place.
  OpenFresh();
  // The file ends 10 bytes short of 2^31 - 1, so a second copy of it fits nowhere.
  const int32_t huge = 0x7FFFFFFF - kNewArchiveLength - 10;
  ASSERT_EQ(Place("huge", huge), kNewArchiveLength);
  ASSERT_TRUE(archive_.PlaceFile("huge", huge, archive::OldBytes::kept));
  EXPECT_EQ(archive_.Find("huge")->offset, kNewArchiveLength);
  // An empty result means no placement is refused, so the check agrees with PlaceFile on falling
  // back to the old place.
  EXPECT_FALSE(archive_.FirstRefusedPlacement({{"huge", huge, archive::OldBytes::kept}}));
}

// What placements cost the disk: how much the file grows, and how many bytes the journal saves (the
// header and index region, and each byte below the file's end that a placement overwrites, once).
// The figures are checked against what a journaled update of the same placements saves and grows.
TEST_F(PlacementTest, PlacementCostIsWhatTheFileGrowsAndTheJournalSaves) {
  struct Case {
    const char* name;
    std::vector<archive::ResourceArchive::Placement> files;
    archive::PlacementCost expected;
  };
  // a = [kData, kData + 100), a gap of 50, b = [kData + 150, kData + 160), the file's end.
  const Case cases[] = {
      {"nothing placed", {}, {0, kData}},
      {"appended behind the end", {{"new", 60}}, {60, kData}},
      {"overwritten in place", {{"a", 100}}, {0, kData + 100}},
      {"a gap reused", {{"new", 50}}, {0, kData + 50}},
      {"an empty file", {{"empty", 0}}, {0, kData}},
      {"moved to lie part below the end, part behind it", {{"b", 70}}, {10, kData + 60}},
      {"overlapping placements counted once",
       {{"a", 100}, {"A", 40}, {"new", 60}},
       {0, kData + 100}},
      {"overwritten, appended, a gap reused", {{"b", 10}, {"new", 60}, {"x", 5}}, {60, kData + 15}},
  };
  // Growing b to 70 bytes frees its old range and puts it at kData + 100 to kData + 170: 60 bytes
  // lie below the old end at kData + 160 and 10 behind it. In the overlap case a is overwritten,
  // shrinks to 40, and the new file fills the freed 60, so the same 100 bytes are saved once.
  const Entries records = {{"a", kData, 100}, {"b", kData + 150, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(records);
    archive::PlacementCost cost;
    ASSERT_FALSE(archive_.FirstRefusedPlacement(c.files, &cost));
    EXPECT_EQ(cost.growth, c.expected.growth);
    EXPECT_EQ(cost.saved, c.expected.saved);

    // The same placements in a journaled update, in memory, where the journal can be read while
    // the update holds it.
    testing_support::MemoryFileSystem memory;
    memory.WriteWholeFile("/Patch0.qlp", MakeArchive(records));
    archive::ResourceArchive journaled(memory);
    ASSERT_TRUE(journaled.OpenForUpdate("/Patch0.qlp", archive::Journaling::journaled));
    const uint64_t length = journaled.FileForReading().GetLength();
    for (const archive::ResourceArchive::Placement& file : c.files) {
      ASSERT_TRUE(journaled.PlaceFile(file.name, static_cast<int32_t>(file.size)));
      // The bytes must really be written, because neither the file's length nor the overwritten
      // data changes through PlaceFile alone.
      const Bytes bytes(static_cast<std::size_t>(file.size), 0xAB);
      journaled.Write(bytes.data(), bytes.size());
    }
    uint64_t saved = 0;
    const auto records = RecordsOf(memory.ReadWholeFile("/Patch0.qlp.journal"));
    for (const auto& record : records)
      saved += record.length;
    // With nothing placed the journal has saved nothing yet: the commit, writing the index,
    // saves the header and index region first.
    if (records.empty()) saved = std::min<uint64_t>(length, kDataStart);
    EXPECT_EQ(saved, c.expected.saved) << "what the journal saved";
    // The length was taken before the first placement, so the difference is the growth from this
    // update's writes.
    EXPECT_EQ(journaled.FileForReading().GetLength() - length, c.expected.growth);
  }

  // A file shorter than the header and index region: the journal saves what there is.
  archive_.Close();
  Bytes headerOnly = MakeArchive({}, 0);
  // Leaves 20 bytes on disk. The new file still starts at kDataStart, so the growth includes the
  // whole unwritten index region, while just the 20 header bytes exist to be saved.
  headerOnly.resize(kHeaderSize);
  WriteWholeFile(path_, headerOnly);
  ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  archive::PlacementCost cost;
  ASSERT_FALSE(archive_.FirstRefusedPlacement({{"new", 10}}, &cost));
  EXPECT_EQ(cost, (archive::PlacementCost{kDataStart + 10 - kHeaderSize, kHeaderSize}));

  // A refusal leaves the figures as they were.
  const archive::PlacementCost untouched{1, 2};
  cost = untouched;
  // The result is the zero-based position of the first refused placement: new is accepted at 0,
  // bad is refused at 1.
  EXPECT_EQ(archive_.FirstRefusedPlacement({{"new", 10}, {"bad", -1}}, &cost), 1u);
  EXPECT_EQ(cost, untouched);
}

TEST_F(PlacementTest, RefusalsChangeNothingAndSayWhy) {
  struct Case {
    const char* name;
    std::string file;
    int32_t size;
    archive::PlaceRefusal why;
  };
  // The sizes for the room limit overshoot by one byte. A new file would start behind b at kData +
  // 500, but a growing b gives up its own range and could start at kData + 100, right behind a.
  // The NUL name needs its explicit length of 3, or the string would end at the NUL.
  const Case cases[] = {
      {"name of 120 bytes", std::string(120, 'n'), 1, archive::PlaceRefusal::kBadName},
      {"name with a NUL", std::string("a\0b", 3), 1, archive::PlaceRefusal::kBadName},
      {"negative size", "new", -1, archive::PlaceRefusal::kNegativeSize},
      {"new file ending past 2^31 - 1", "new", 0x7FFFFFFF - (kData + 500) + 1,
       archive::PlaceRefusal::kNoRoom},
      {"growth ending past 2^31 - 1", "b", 0x7FFFFFFF - (kData + 100) + 1,
       archive::PlaceRefusal::kNoRoom},
      {"negative size of a known file", "b", -5, archive::PlaceRefusal::kNegativeSize},
  };
  for (const Case& c : cases) {
    OpenWith({{"a", kData, 100}, {"b", kData + 400, 100}});
    // An arbitrary position that no placement would choose, so a refused call that moved the file
    // would be noticed below.
    archive_.FileForReading().Seek(12345, SeekFrom::begin);
    const Entries before = archive_.Extents();
    const archive::PlaceResult result = archive_.PlaceFile(c.file, c.size);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.refusal(), c.why) << c.name;
    EXPECT_EQ(archive_.Extents(), before) << c.name;
    EXPECT_EQ(archive_.FileForReading().Seek(0, SeekFrom::current), 12345u) << c.name;
  }
  OpenWith({{"a", kData, 100}});
  EXPECT_EQ(Place(std::string(119, 'n'), 1), kData + 100) << "119 bytes are allowed";
  // The 119-byte name took one byte at kData + 100, so this file starts at kData + 101 and ends
  // exactly at the limit.
  EXPECT_EQ(Place("ends at 2^31 - 1", 0x7FFFFFFF - (kData + 101)), kData + 101);
}

TEST_F(PlacementTest, NoNewNameBeyondSixteenThousandRecords) {
  Entries full;
  // One-byte files without gaps, filling the index with as many names as it can hold.
  for (int32_t i = 0; i < 16384; ++i)
    full.push_back({"f" + std::to_string(i), kData + i, 1});
  OpenWith(full);
  const archive::PlaceResult refused = archive_.PlaceFile("one more", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.refusal(), archive::PlaceRefusal::kIndexFull);
  EXPECT_EQ(archive_.NameCount(), 16384u);
  // The name matches f16383 regardless of letter case, so it needs no new record, and as the last
  // file it can grow where it is.
  EXPECT_EQ(Place("F16383", 2), kData + 16383) << "known names still grow";
  ASSERT_TRUE(archive_.CommitIndex());
  // 16384 records of 128 bytes make 0x200000, which with the 20-byte header reaches exactly to
  // 0x200014, the start of the file data. One more record would run into it.
  EXPECT_EQ(archive_.header.indexSize, 0x200000u);
}

}  // namespace
