// Opening an archive for update refuses an index it cannot trust, closes the file and leaves it as
// it was.
#include <gtest/gtest.h>

#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "archive/tests/CatalogueLoadFixture.h"
#include "platform/LittleEndian.h"

namespace {

using namespace archive_testing;
using catalogue_testing::CatalogueLoadTest;
using testing_support::ReadWholeFile;

// An archive holding one file whose header puts the index at `offset`.
Bytes WithIndexOffset(uint32_t offset) {
  // Bytes 12 to 15 of the header hold the index offset, little endian. Nothing else changes, so
  // the record stays valid and the offset alone causes the refusal.
  Bytes bytes = MakeArchive({{"a", kData, 1}});
  platform::StoreLE32(&bytes[12], offset);
  return bytes;
}

TEST_F(CatalogueLoadTest, UntrustworthyIndexIsRefusedAndTheFileClosed) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* said;  // what the refusal says was wrong
  };
  // An extent's offset + size may reach 2^31 - 1 at most: 0x7FFFFFF0 + 0x10 is 2^31, one too many.
  // The index size 0x200080 is one 128-byte record more than the 0x200000 bytes of the index
  // region. "a" and "A" share one key, yet the second record is still checked, so being a
  // duplicate does not hide a bad range. Offset 19 touches the last byte of the 20-byte header.
  const Case cases[] = {
      {"index size negative", MakeArchive({{"a", kData, 1}}, 0x80000000u),
       "its index size -2147483648 is negative or larger than the index region"},
      {"index size past the index region", MakeArchive({{"a", kData, 1}}, 0x200080u),
       "its index size 2097280 is negative or larger than the index region"},
      {"negative offset", MakeArchive({{"ok", kData, 1}, {"a", -128, 0}}),
       "the record of a lies outside the data area"},
      {"negative size", MakeArchive({{"a", kData, -1}}),
       "the record of a lies outside the data area"},
      {"end past 2^31 - 1", MakeArchive({{"a", 0x7FFFFFF0, 0x10}}),
       "the record of a lies outside the data area"},
      {"data inside the index region", MakeArchive({{"a", kData - 1, 1}}),
       "the record of a lies outside the data area"},
      {"data at offset 0", MakeArchive({{"a", 0, 1}}),
       "the record of a lies outside the data area"},
      {"bad record behind a duplicate", MakeArchive({{"a", kData, 1}, {"A", 20, 1}}),
       "the record of A lies outside the data area"},
      {"index offset 0: the header read as a record", WithIndexOffset(0),
       "its index overlaps its header"},
      {"index offset past the end of the file", WithIndexOffset(0x300000),
       "no record of its index can be read"},
      {"index offset 0xFFFFFFFF", WithIndexOffset(0xFFFFFFFFu),
       "no record of its index can be read"},
      {"index offset 19, overlapping the header", WithIndexOffset(19),
       "its index overlaps its header"},
      {"shorter than a header", Bytes(12, 0), "it holds 12 bytes, fewer than a header"},
  };
  for (const Case& c : cases) {
    // The cases share archive_, so the header is cleared to keep one case's values out of the
    // next.
    archive_.header = {};
    EXPECT_FALSE(Open(c.bytes)) << c.name;
    EXPECT_EQ(opened_.refusal, archive::OpenRefusal::damaged) << c.name;
    // The refusal kind is the same for every case, so only the full text shows which check fired.
    EXPECT_EQ(opened_.detail, "the archive " + path_ + " is damaged: " + c.said) << c.name;
    EXPECT_FALSE(archive_.IsOpen()) << c.name;
    // Even the reserved extent is gone, though an archive opened with an empty index lists it.
    EXPECT_TRUE(archive_.Extents().empty()) << c.name;
    EXPECT_EQ(archive_.NameCount(), 0u) << c.name;
    EXPECT_EQ(ReadWholeFile(path_), c.bytes) << c.name << ": the file was changed";
  }
}

}  // namespace
