// Creating a new archive and reading headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "platform/testing/RecordingFileSystem.h"

namespace {

using namespace archive_format;
using testing_support::Bytes;
using testing_support::ReadWholeFile;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

// Gives each test a folder and an archive object of its own. The order of the members matters:
// path_ is built from scratch_, and archive_, declared last, is destroyed before the folder.
class ArchiveFileTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  std::string path_ = scratch_ / "Patch0.qlp";
  archive::ResourceArchive archive_;
};

// Pins the format of a new archive to literal values, so a change to the format constants or the
// encoder shows here. The parts are checked in file order: header, the one record, the zero rest
// of the index region, then the notice.
TEST_F(ArchiveFileTest, NewArchiveMatchesTheByteTable) {
  ASSERT_TRUE(archive_.CreateEmpty(path_, 502));
  const Bytes bytes = ReadWholeFile(path_);
  ASSERT_EQ(bytes.size(), 2097226u);

  const Bytes header(bytes.begin(), bytes.begin() + 20);
  EXPECT_EQ(header, Bytes({0x4B, 0x43, 0x41, 0x50, 0xF6, 0x01, 0x00, 0x00, 0xF6, 0x01,
                           0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}));
  Bytes name(120, 0);
  // The ten letters are copied without a NUL; the zeroed buffer supplies it, and the comparison
  // covers the padding of the whole field.
  std::memcpy(name.data(), "Quillmarks", 10);
  EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 140), name);
  EXPECT_EQ(Bytes(bytes.begin() + 140, bytes.begin() + 148),
            Bytes({0x14, 0x00, 0x20, 0x00, 0x36, 0x00, 0x00, 0x00}));
  // The search gives its end position when it finds nothing, which is why the expected value is
  // 0x200014.
  const auto firstNonZero =
      std::find_if(bytes.begin() + 148, bytes.begin() + 0x200014, [](uint8_t b) { return b != 0; });
  EXPECT_EQ(firstNonZero - bytes.begin(), 0x200014) << "the rest of the index region is zero";

  const Bytes notice(bytes.begin() + 0x200014, bytes.end());
  EXPECT_EQ(notice.back(), 0) << "the notice ends with its NUL";
  // From 0x200014 to the end at 2097226 there are 54 bytes, so a length of 53 means that the final
  // NUL is the only one.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(notice.data())), 53u);

  const archive::ArchiveHeader expected{0x5041434B, 502, 502, 20, 128};
  EXPECT_EQ(std::memcmp(&archive_.header, &expected, sizeof expected), 0);
  // A second object has to take the versions from the file, not from what CreateEmpty left in
  // memory.
  archive::ResourceArchive reader;
  ASSERT_TRUE(reader.ReadHeader(path_));
  EXPECT_EQ(reader.header.version, 502u);
  EXPECT_EQ(reader.header.createdVersion, 502u);
}

TEST_F(ArchiveFileTest, CreateEmptyReplacesAnyExistingFileCompletely) {
  // At 3 MiB the old file is longer than a new archive of about 2 MiB, so a tail that survived
  // would show in the comparison.
  WriteWholeFile(path_, testing_support::SampleBytes(3 * 1024 * 1024, 1));
  ASSERT_TRUE(archive_.CreateEmpty(path_, 9));
  ScratchFolder other;
  archive::ResourceArchive fresh;
  ASSERT_TRUE(fresh.CreateEmpty(other / "fresh.qlp", 9));
  EXPECT_EQ(ReadWholeFile(path_), ReadWholeFile(other / "fresh.qlp"));
}

TEST_F(ArchiveFileTest, CreateEmptyBuildsUnderItsOwnNameAndReplacesALeftoverOfIt) {
  // The leftover sits at the name CreateEmpty builds under. It must neither block the creation nor
  // remain after it.
  WriteWholeFile(path_ + archive::kCreatingSuffix, "left behind by a crash");
  ASSERT_TRUE(archive_.CreateEmpty(path_, 9));
  EXPECT_EQ(ReadWholeFile(path_).size(), kNewArchiveLength);
  EXPECT_FALSE(testing_support::PathExists(path_ + archive::kCreatingSuffix));
}

TEST_F(ArchiveFileTest, CreateEmptyOverAFolderIsFalseAndLeavesIt) {
  // Writing a file inside path_ makes path_ itself a folder, which the new archive cannot replace.
  // The failed attempt must also clear away its own building file.
  WriteWholeFile(path_ + "/inside", "x");
  EXPECT_FALSE(archive_.CreateEmpty(path_, 9));
  EXPECT_EQ(ReadWholeFile(path_ + "/inside"), Bytes{'x'});
  EXPECT_FALSE(testing_support::PathExists(path_ + archive::kCreatingSuffix));
}

TEST_F(ArchiveFileTest, CreateEmptyWhereNoFileCanBeMadeIsFalseWithTheHeaderSet) {
  WriteWholeFile(scratch_ / "Data", "a file where the folder should be");
  // Three ways to fail: the parent is a file, the parent is missing, and a name of 300 characters
  // exceeds the usual limit of 255.
  EXPECT_FALSE(archive_.CreateEmpty(scratch_ / "Data/Patch0.qlp", 77));
  EXPECT_FALSE(archive_.CreateEmpty(scratch_ / "missing/Patch0.qlp", 77));
  EXPECT_FALSE(archive_.CreateEmpty(scratch_ / std::string(300, 'x'), 77));
  // The header is filled in even though the creation failed, so its values do not tell whether an
  // archive exists; only the result does.
  EXPECT_EQ(archive_.header.version, 77u);
  EXPECT_EQ(archive_.header.indexSize, 128u);
  EXPECT_FALSE(archive_.IsOpen()) << "the member file is not CreateEmpty's";
}

TEST_F(ArchiveFileTest, ReadHeaderNeedsTwentyBytesAndChecksNothingInThem) {
  // Each field gets a different value, so swapped fields would show. None of them makes a valid
  // archive, which proves that a true result says nothing about validity.
  const Bytes twenty = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes bytes;
    bool expected;
  };
  const Case cases[] = {
      {"20 arbitrary bytes", twenty, true},
      {"19 bytes", Bytes(twenty.begin(), twenty.end() - 1), false},
      {"empty file", Bytes(), false},
      {"longer file", testing_support::SampleBytes(4096, 3), true},
  };
  for (const Case& c : cases) {
    WriteWholeFile(path_, c.bytes);
    // A fresh object for each row keeps a header read earlier from influencing the next.
    archive::ResourceArchive archive;
    EXPECT_EQ(archive.ReadHeader(path_), c.expected) << c.name;
  }
  WriteWholeFile(path_, twenty);
  ASSERT_TRUE(archive_.ReadHeader(path_));
  EXPECT_EQ(archive_.header.magic, 1u);
  EXPECT_EQ(archive_.header.createdVersion, 2u);
  EXPECT_EQ(archive_.header.version, 3u);
  EXPECT_EQ(archive_.header.indexOffset, 4u);
  EXPECT_EQ(archive_.header.indexSize, 5u);
  EXPECT_FALSE(archive_.IsOpen()) << "ReadHeader uses a file of its own";
}

TEST_F(ArchiveFileTest, ReadHeaderOfAShortFileKeepsTheBytesItRead) {
  // The five old values differ from the bytes in the file, so it is visible which were
  // overwritten. Of the five bytes, four replace magic and the fifth replaces the low byte of
  // createdVersion, turning 12 into 0x22. After a false result the header is therefore a mixture
  // of old and new.
  archive_.header = archive::ArchiveHeader{11, 12, 13, 14, 15};
  WriteWholeFile(path_, Bytes{0x21, 0, 0, 0, 0x22});
  EXPECT_FALSE(archive_.ReadHeader(path_));
  EXPECT_EQ(archive_.header.magic, 0x21u);
  EXPECT_EQ(archive_.header.createdVersion, 0x22u) << "one byte read over the old 12";
  EXPECT_EQ(archive_.header.version, 13u);
}

TEST_F(ArchiveFileTest, ReadHeaderOfAMissingFileIsFalseAndCreatesNothing) {
  EXPECT_FALSE(archive_.ReadHeader(path_));
  // A read must not open in a mode that creates the file.
  EXPECT_FALSE(testing_support::PathExists(path_));
}

TEST_F(ArchiveFileTest, EachOperationOpensWithItsOwnSharing) {
  // Creating admits no other opener and makes a new file (under a name of its own, renamed into
  // place), header reads let everyone read and write, an update lets others only read.
  testing_support::RecordingFileSystem fs;
  archive::ResourceArchive archive(fs);
  ASSERT_TRUE(archive.CreateEmpty(path_, 1));
  // Each expected list holds a single entry, so the test also fixes that each of these operations
  // opens just one file, and that taking the flags leaves none for the next check.
  EXPECT_EQ(fs.TakeFlags(), std::vector<uint32_t>{0x1001 | platform::open_flags::modeCreateNew});
  ASSERT_TRUE(archive.ReadHeader(path_));
  EXPECT_EQ(fs.TakeFlags(), std::vector<uint32_t>{0x40});
  ASSERT_TRUE(archive.OpenForUpdate(path_, archive::Journaling::unjournaled));
  EXPECT_EQ(fs.TakeFlags(), std::vector<uint32_t>{0x22});
  // The file handed out for reading must go through the file system given to the constructor, or
  // its calls would escape the recording.
  EXPECT_EQ(&archive.FileForReading().GetFileSystem(), &fs);
}

TEST_F(ArchiveFileTest, FilesPlacedBackToBackGoToWriteBackTogether) {
  // Small files appended one behind the other are handed to write-back as one range once a file
  // is placed elsewhere, not one request each; the last range is left to the commit's flush.
  testing_support::RecordingFileSystem fs;
  archive::ResourceArchive archive(fs);
  ASSERT_TRUE(archive.CreateEmpty(path_, 1));
  const std::string block(4096, 'x');
  // A file needs its place before its bytes are written. The offset comes from the catalogue
  // afterwards, so the test needs no assumption about where files land.
  auto place = [&](const std::string& name, std::size_t size) {
    EXPECT_TRUE(archive.PlaceFile(name, static_cast<int32_t>(size))) << name;
    archive.Write(block.data(), size);
    return archive.Find(name)->offset;
  };
  ASSERT_TRUE(archive.OpenForUpdate(path_, archive::Journaling::unjournaled));
  // The first update only sets the scene: b lies behind a, so later files cannot continue there.
  // The recorded calls are then cleared, and only the second update is judged.
  const int64_t a = place("a", 4096);
  place("b", 4096);
  ASSERT_TRUE(archive.CommitIndex());
  archive.Close();
  fs.calls.clear();

  ASSERT_TRUE(archive.OpenForUpdate(path_, archive::Journaling::unjournaled));
  const int64_t c = place("c", 1000);
  EXPECT_EQ(place("d", 1000), c + 1000) << "right behind c";
  EXPECT_TRUE(fs.Starting("write-back ").empty()) << "c and d are one range so far";
  // The size is unchanged, so a keeps its offset. That is not the end of d, so the range of c and
  // d is complete and handed over.
  EXPECT_EQ(place("a", 4096), a) << "a new a takes the old one's place";
  // Placing e ends the range of a in the same way. The range of e stays pending, so it is missing
  // from the expected list.
  place("e", 10);
  const std::string at = "write-back " + path_ + " ";
  // Two requests for three files: c and d join into 1000 + 1000 = 2000 bytes starting at c, and a
  // follows with its 4096.
  EXPECT_EQ(fs.Starting("write-back "),
            (std::vector<std::string>{at + std::to_string(c) + " 2000",
                                      at + std::to_string(a) + " 4096"}));
}

TEST_F(ArchiveFileTest, ReadHeaderSharesTheFileWithAnUpdate) {
  ASSERT_TRUE(archive_.CreateEmpty(path_, 5));
  // The updater stays open to the end of the test; both later opens are judged against the sharing
  // it allows, which admits readers but no second writer.
  archive::ResourceArchive updater;
  ASSERT_TRUE(updater.OpenForUpdate(path_, archive::Journaling::unjournaled));
  archive::ResourceArchive reader;
  EXPECT_TRUE(reader.ReadHeader(path_));
  archive::ResourceArchive second;
  EXPECT_FALSE(second.OpenForUpdate(path_, archive::Journaling::unjournaled))
      << "two updates of one archive at once";
}

}  // namespace
