// What CommitIndex writes, and what it leaves alone.
#include <gtest/gtest.h>

#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "platform/testing/FaultInjectionFileSystem.h"

namespace {

using namespace archive_format;
using namespace archive_testing;
using testing_support::ReadWholeFile;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;
using Entries = std::vector<archive::ArchiveIndexEntry>;

// Drives CommitIndex on archives in a scratch folder and judges it by the raw bytes of the file or
// by the error thrown. A test prepares the file, opens it for update, commits, and closes the
// archive before reading the file back. The expected sizes follow from a 20-byte header with
// 128-byte index records behind it.
class CommitIndexTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  std::string path_ = scratch_ / "Patch0.qlp";
  archive::ResourceArchive archive_;
};

TEST_F(CommitIndexTest, ShorterIndexLeavesTheOldTailUntouched) {
  // Two records of one name: the catalogue keeps one, so the new index is a record shorter.
  const Entries records{{"b", kData + 10, 10}, {"a", kData, 10}, {"B", kData + 20, 10}};
  // Three records take 384 bytes, so the old index fills bytes 20 to 403. Of the two b records the
  // catalogue keeps the first one listed, at kData + 10.
  const Bytes before = MakeArchive(records);
  WriteWholeFile(path_, before);
  ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  archive_.header.version = 99;
  ASSERT_TRUE(archive_.CommitIndex());
  archive_.Close();

  const Bytes after = ReadWholeFile(path_);
  ASSERT_EQ(after.size(), before.size()) << "the commit changed the file's length";
  EXPECT_EQ(IndexOf(after), (Entries{{"a", kData, 10}, {"b", kData + 10, 10}}));
  const archive::ArchiveHeader header = HeaderOf(after);
  EXPECT_EQ(header.createdVersion, 7u);
  EXPECT_EQ(header.version, 99u);
  EXPECT_EQ(header.indexSize, 256u);
  // The new index ends before byte 276. Bytes 276 to 403 still hold the old third record, which
  // indexSize no longer covers, and the file data behind them must match too.
  EXPECT_TRUE(std::equal(after.begin() + 20 + 256, after.end(), before.begin() + 20 + 256))
      << "bytes behind the new index changed";
}

TEST_F(CommitIndexTest, EmptyCatalogueWritesTheHeaderAlone) {
  const Bytes before = MakeArchive({}, 0);
  WriteWholeFile(path_, before);
  ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  ASSERT_TRUE(archive_.CommitIndex());
  archive_.Close();
  const Bytes after = ReadWholeFile(path_);
  EXPECT_EQ(HeaderOf(after).indexSize, 0u);
  EXPECT_TRUE(std::equal(after.begin() + 20, after.end(), before.begin() + 20));
}

TEST_F(CommitIndexTest, HeaderIsWrittenInItsOwnFormWhateverWasRead) {
  // An index stored elsewhere is read from there and written back behind the header.
  Bytes bytes = MakeArchive({}, 0);
  const Entries records{{"x", kData, 3}};
  const Bytes normal = MakeArchive(records);
  // Moves a copy of the single record, bytes 20 to 147, to offset 1000, where the odd header
  // points.
  std::copy(normal.begin() + 20, normal.begin() + 148, bytes.begin() + 1000);
  const archive::ArchiveHeader odd{0xDEADBEEF, 3, 4, 1000, 128};
  archive_format::EncodeHeader(odd, bytes.data());
  WriteWholeFile(path_, bytes);

  ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  // Finding x before the commit shows that the index was read from offset 1000 and that the odd
  // magic did not stop the opening.
  EXPECT_EQ(archive_.Find("x")->offset, kData);
  ASSERT_TRUE(archive_.CommitIndex());
  archive_.Close();
  const Bytes after = ReadWholeFile(path_);
  const archive::ArchiveHeader header = HeaderOf(after);
  EXPECT_EQ(header.magic, 0x5041434Bu);
  EXPECT_EQ(header.indexOffset, 20u);
  // Unlike the magic and the index offset, createdVersion is carried over from the header that was
  // read.
  EXPECT_EQ(header.createdVersion, 3u);
  EXPECT_EQ(IndexOf(after), records);
}

TEST_F(CommitIndexTest, WriteFailureIsTheFileErrorNamingTheFile) {
  // A disk that is full by the time the index is written.
  WriteWholeFile(path_, MakeArchive({{"x", kData, 3}}));
  testing_support::FaultInjectionFileSystem fs;
  // The first write call fails, so opening must get by without a write for the fault to reach
  // CommitIndex.
  fs.Plan({.failAt = 1, .calls = testing_support::fault_calls::kWrite});
  archive::ResourceArchive archive(fs);
  ASSERT_TRUE(archive.OpenForUpdate(path_, archive::Journaling::unjournaled));
  try {
    archive.CommitIndex();
    FAIL() << "the write did not fail";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.path(), path_);
    EXPECT_EQ(error.reason(), testing_support::FaultReason(testing_support::Fault::noSpace));
  }
}

TEST_F(CommitIndexTest, UpdateRoundTripsThroughTheFile) {
  ASSERT_TRUE(archive_.CreateEmpty(path_, 502));
  ASSERT_TRUE(archive_.OpenForUpdate(path_, archive::Journaling::unjournaled));
  const Bytes item = testing_support::SampleBytes(288658, 4);
  // PlaceFile leaves the file position at the chosen offset, so the Write below needs no seek.
  ASSERT_TRUE(archive_.PlaceFile("Data/Item/Item.dat", static_cast<int32_t>(item.size())));
  archive_.Write(item.data(), item.size());
  archive_.header.version = 503;
  ASSERT_TRUE(archive_.CommitIndex());
  archive_.Close();

  // A second archive object shares no memory with the first, so its answers come from the file.
  archive::ResourceArchive reopened;
  ASSERT_TRUE(reopened.OpenForUpdate(path_, archive::Journaling::unjournaled));
  EXPECT_EQ(reopened.header.version, 503u);
  EXPECT_EQ(reopened.header.createdVersion, 502u);
  const auto entry = reopened.Find("data/item/item.dat");
  ASSERT_TRUE(entry);
  const Bytes bytes = ReadWholeFile(path_);
  EXPECT_EQ(Bytes(bytes.begin() + entry->offset, bytes.begin() + entry->offset + entry->size),
            item);
}

}  // namespace
