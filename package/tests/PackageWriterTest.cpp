// The writer: what it writes reads back through LoadDirectory and Apply, and what it refuses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "package/PackageWriter.h"
#include "package/PatchPackage.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace package_testing;
using namespace platform::open_flags;
using testing_support::ReadWholeFile;
using testing_support::SampleBytes;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

// Gives each test its own patch.exe that already holds the stub and is open for writing at its
// end, so what a PackageWriter adds to out_ lands behind the stub.
class PackageWriterTest : public ::testing::Test {
 protected:
  // The file has to exist before it is opened, since modeWrite comes without modeCreate here.
  // Without the seek, writing would start at offset 0, over the stub.
  PackageWriterTest() {
    WriteWholeFile(Path(), Stub());
    EXPECT_TRUE(out_.Open(Path(), modeWrite));
    out_.Seek(0, platform::SeekFrom::end);
  }
  std::string Path() const { return scratch_ / "patch.exe"; }

  // Declared before out_, so it is destroyed after it: the file object goes before the folder its
  // file lies in.
  ScratchFolder scratch_;
  platform::File out_;
};

TEST_F(PackageWriterTest, LaysOutStreamsThenDirectoryThenFooterBehindTheStub) {
  const Bytes first = SampleBytes(70'000, 1);
  // Three full chunks and 5 bytes over, so AddFile has to loop and end on a short read.
  WriteWholeFile(scratch_ / "source.bin", SampleBytes(3 * package_format::kChunkSize + 5, 2));
  platform::File source;
  ASSERT_TRUE(source.Open(scratch_ / "source.bin", modeRead));
  source.Seek(100, platform::SeekFrom::begin);  // AddFile starts at the beginning regardless

  PackageWriter writer(out_, 9);
  writer.AddBytes("Data/Item/Item.dat", first.data(), first.size());
  // The level may change between entries: the first stream is packed at 9, the second at 0.
  writer.SetLevel(0);
  writer.AddFile("Data/big.bin", source);
  writer.Finish(503, 502);
  out_.Close();

  const Bytes bytes = ReadWholeFile(Path());
  const std::vector<DirectoryRecord>& records = writer.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dataOffset, Stub().size());
  EXPECT_EQ(records[1].dataOffset, records[0].dataOffset + records[0].packedSize);
  const std::size_t streamsEnd = records[1].dataOffset + records[1].packedSize;
  // Computed from the file size and the record count, not from where the streams end, so the gap
  // between the two can be measured.
  const std::size_t directory = RecordOffset(bytes.size(), 2, 0);
  EXPECT_EQ(bytes.size() % 8, 0u) << "the package ends on a multiple of 8";
  // Asserted, because the unsigned subtraction below would wrap and the byte range would run
  // backwards if the streams reached past the directory.
  ASSERT_LE(streamsEnd, directory);
  EXPECT_LT(directory - streamsEnd, 8u) << "the directory follows the last stream";
  EXPECT_EQ(Bytes(bytes.begin() + streamsEnd, bytes.begin() + directory),
            Bytes(directory - streamsEnd, 0))
      << "zero bytes pad the package to a multiple of 8";
  EXPECT_EQ(records[1].unpackedSize, 3 * package_format::kChunkSize + 5);
  // Stored blocks keep the data as it is, and the block headers, zlib header and checksum come on
  // top.
  EXPECT_GT(records[1].packedSize, records[1].unpackedSize) << "level 0 stores";
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + Stub().size()), Stub());
  EXPECT_EQ(package_format::DecodeDirectoryRecord(bytes.data() + RecordOffset(bytes.size(), 2, 1)),
            records[1]);
  // The footer is the last thing in the file. It holds both numbers in the order Finish took them,
  // then the record count.
  EXPECT_EQ(package_format::DecodeFooter(bytes.data() + bytes.size() - package_format::kFooterSize),
            (PackageFooter{package_format::kPackageMagic, 503, 502, 2}));

  PatchPackage package(platform::SystemFileSystem(), Path());
  ASSERT_EQ(package.LoadDirectory(Path()), kResultLoaded);
  EXPECT_EQ(package.entries[0], MakeEntry(records[0]));
  const Bytes stream(bytes.begin() + records[0].dataOffset,
                     bytes.begin() + records[0].dataOffset + records[0].packedSize);
  // The low four bits, 8, name deflate; the high four, 7, give a window of 2^(7+8) bytes, 32 KiB.
  EXPECT_EQ(stream[0], 0x78) << "a zlib header";
}

TEST_F(PackageWriterTest, PathOf119BytesIsTheLongestStored) {
  // 60 + 1 + 58 = 119 bytes; the extra "f" below makes 120.
  const std::string longest = std::string(60, 'd') + "/" + std::string(58, 'f');
  PackageWriter writer(out_);
  writer.AddBytes(longest, "x", 1);
  EXPECT_THROW(writer.AddBytes(longest + "f", "x", 1), std::invalid_argument);
  // Finishing after the refusal shows that a rejected path leaves the writer usable.
  writer.Finish(2, 1);
  out_.Close();  // Windows lets no one else read a file still open for writing
  PatchPackage package(platform::SystemFileSystem(), Path());
  ASSERT_EQ(package.LoadDirectory(Path()), kResultLoaded);
  ASSERT_EQ(package.entries.size(), 1u) << "the refused path left no record";
  EXPECT_EQ(package.entries[0].RelativePath(), longest);
}

TEST_F(PackageWriterTest, RefusesPathsTheUpdaterCouldNotApply) {
  PackageWriter writer(out_);
  // The last path needs its explicit length: built from the literal alone, it would end at the
  // zero byte and become the harmless "a".
  const std::string refused[] = {
      "", "Data/", "../x", "a/../../x", "C:\\x", "CON.txt", std::string("a\0b", 3)};
  for (const std::string& path : refused) {
    // Caught by hand rather than with EXPECT_THROW, so that the message can be checked too.
    try {
      writer.AddBytes(path, "x", 1);
      ADD_FAILURE() << '"' << path << "\" was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("stored path"), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(writer.records().empty());
}

TEST_F(PackageWriterTest, RefusesLevelsOutsideZeroToNineAndWorkAfterFinish) {
  // The constructor and SetLevel each have to check the level, so one is tried above the range and
  // the other below it.
  EXPECT_THROW(PackageWriter(out_, 10), std::invalid_argument);
  PackageWriter writer(out_);
  EXPECT_THROW(writer.SetLevel(-1), std::invalid_argument);
  writer.Finish(2, 1);
  EXPECT_THROW(writer.AddBytes("a", "x", 1), std::logic_error);
  EXPECT_THROW(writer.Finish(2, 1), std::logic_error);
}

TEST_F(PackageWriterTest, FullDiskIsAFileError) {
  testing_support::FaultInjectionFileSystem fs;
  // Only writes count towards the failure, so opening the file still succeeds and AddBytes is the
  // call that meets the error.
  fs.Plan({.failAt = 1, .calls = testing_support::fault_calls::kWrite, .persistent = true});
  platform::File full(fs);
  ASSERT_TRUE(full.Open(scratch_ / "full", modeCreate | modeWrite | shareDenyNone));
  PackageWriter writer(full);
  EXPECT_THROW(writer.AddBytes("a.dat", "x", 1), platform::FileError);
  // An entry whose stream could not be written must not be recorded, or the directory would point
  // at missing data.
  EXPECT_TRUE(writer.records().empty());
}

}  // namespace
