// The writer: what it writes reads back through LoadDirectory and Apply, and what it refuses.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <stdexcept>

#include "package/PackageWriter.h"
#include "package/PatchPackage.h"
#include "package/delta/Sha256.h"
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

// Runs PackageWriter against a real file and checks the result from outside, by raw offsets, by
// the byte helpers or through PatchPackage. The fixture gives a test a scratch file that already
// holds the stub, opened for writing at its end, since a package is appended to whatever the file
// holds. Entries are added first, Finish then writes the directory and footer, and the file is
// closed before it is read back. Refusals are checked the other way round: the call must throw,
// and the writer's records or the file's length must be as they were.
class PackageWriterTest : public ::testing::Test {
 protected:
  PackageWriterTest() {
    WriteWholeFile(Path(), Stub());
    EXPECT_TRUE(out_.Open(Path(), modeWrite));
    // The writer starts at the file's current position, so without this seek the first stream
    // would overwrite the stub. The first record's dataOffset, expected to equal the stub's size,
    // depends on it.
    out_.Seek(0, platform::SeekFrom::end);
  }
  std::string Path() const { return scratch_ / "patch.exe"; }

  // Members are destroyed in reverse order, so out_ goes before the folder that holds its file.
  ScratchFolder scratch_;
  platform::File out_;
};

TEST_F(PackageWriterTest, LaysOutStreamsThenDirectoryThenFooterBehindTheStub) {
  const Bytes first = SampleBytes(70'000, 1);
  // Three whole chunks and 5 bytes over, so the length is no multiple of kChunkSize and the copy
  // has to end on a short piece.
  WriteWholeFile(scratch_ / "source.bin", SampleBytes(3 * package_format::kChunkSize + 5, 2));
  platform::File source;
  ASSERT_TRUE(source.Open(scratch_ / "source.bin", modeRead));
  source.Seek(100, platform::SeekFrom::begin);  // AddFile starts at the beginning regardless

  package::PackageWriter writer(out_, 9);
  writer.AddBytes("Data/Item/Item.dat", first.data(), first.size());
  // The level may change between entries: the first stream was packed at 9 by the constructor's
  // argument, and only what is added from here on is stored at 0.
  writer.SetLevel(0);
  writer.AddFile("Data/big.bin", source);
  writer.Finish(503, 502);
  out_.Close();

  const Bytes bytes = ReadWholeFile(Path());
  const std::vector<package::DirectoryRecord>& records = writer.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dataOffset, Stub().size());
  // Streams lie back to back. Padding comes once, after the last of them, never between two.
  EXPECT_EQ(records[1].dataOffset, records[0].dataOffset + records[0].packedSize);
  const std::size_t streamsEnd = records[1].dataOffset + records[1].packedSize;
  // Directory offsets are counted back from the end of the file, because the footer and the
  // records have fixed sizes while the streams do not. Here 2 is the number of records and 0 the
  // index of the first.
  const std::size_t directory = RecordOffset(bytes.size(), 2, 0);
  EXPECT_EQ(bytes.size() % 8, 0u) << "the package ends on a multiple of 8";
  ASSERT_LE(streamsEnd, directory);
  // The gap is what rounds the whole package up to a multiple of 8, so it is 0 to 7 bytes. A gap
  // of 8 would mean padding was added to an end that was already aligned.
  EXPECT_LT(directory - streamsEnd, 8u) << "the directory follows the last stream";
  EXPECT_EQ(Bytes(bytes.begin() + streamsEnd, bytes.begin() + directory),
            Bytes(directory - streamsEnd, 0))
      << "zero bytes pad the package to a multiple of 8";
  EXPECT_EQ(records[1].unpackedSize, 3 * package_format::kChunkSize + 5);
  // A stored stream still carries the zlib header, a header for each stored block and the
  // checksum, so it is longer than its input. A smaller size would show that SetLevel(0) had no
  // effect.
  EXPECT_GT(records[1].packedSize, records[1].unpackedSize) << "level 0 stores";
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + Stub().size()), Stub());
  EXPECT_EQ(package_format::DecodeDirectoryRecord(bytes.data() + RecordOffset(bytes.size(), 2, 1)),
            records[1]);
  // Finish's two arguments follow the magic in the order they were passed, and the last field
  // counts the records.
  EXPECT_EQ(package_format::DecodeFooter(bytes.data() + bytes.size() - package_format::kFooterSize),
            (package::PackageFooter{package_format::kPackageMagic, 503, 502, 2}));

  package::PatchPackage package(platform::SystemFileSystem(), Path());
  ASSERT_EQ(package.LoadDirectory(Path()), package::kResultLoaded);
  EXPECT_EQ(package.entries()[0], package::MakeEntry(records[0]));
  const Bytes stream(bytes.begin() + records[0].dataOffset,
                     bytes.begin() + records[0].dataOffset + records[0].packedSize);
  EXPECT_EQ(stream[0], 0x78) << "a zlib header";
}

TEST_F(PackageWriterTest, PathOf119BytesIsTheLongestStored) {
  // 60 + 1 + 58 = 119 bytes, the slash included. Adding one more "f" gives 120, the first length
  // refused.
  const std::string longest = std::string(60, 'd') + "/" + std::string(58, 'f');
  package::PackageWriter writer(out_);
  writer.AddBytes(longest, "x", 1);
  // The refusal has to leave the writer usable: Finish below still completes a package that holds
  // just the first entry.
  EXPECT_THROW(writer.AddBytes(longest + "f", "x", 1), std::invalid_argument);
  writer.Finish(2, 1);
  out_.Close();  // Windows lets no one else read a file still open for writing
  package::PatchPackage package(platform::SystemFileSystem(), Path());
  ASSERT_EQ(package.LoadDirectory(Path()), package::kResultLoaded);
  ASSERT_EQ(package.entries().size(), 1u) << "the refused path left no record";
  EXPECT_EQ(package.entries()[0].Path(), longest);
}

TEST_F(PackageWriterTest, RefusesPathsTheUpdaterCouldNotApply) {
  package::PackageWriter writer(out_);
  // Each path fails for its own reason: no name, a folder without a file, a climb out of the root
  // (directly, or after going down one level and up two), a drive, a Windows device name, which an
  // extension does not free, and an embedded zero byte. That last one needs the explicit length 3,
  // since building it from a plain literal would stop at the zero and give the harmless "a".
  const std::string refused[] = {
      "", "Data/", "../x", "a/../../x", "C:\\x", "CON.txt", std::string("a\0b", 3)};
  for (const std::string& path : refused) {
    // Written out instead of EXPECT_THROW because the message is checked too: it has to speak of
    // the stored path, so that an invalid_argument raised for another reason does not pass.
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
  // The range is checked both in the constructor and in SetLevel, here just past the upper end and
  // just below the lower.
  EXPECT_THROW(package::PackageWriter(out_, 10), std::invalid_argument);
  package::PackageWriter writer(out_);
  EXPECT_THROW(writer.SetLevel(-1), std::invalid_argument);
  // Finishing without any entry is allowed. Afterwards the writer takes neither another stream nor
  // a second ending, as either would land behind the footer that readers look for at the end of
  // the file.
  writer.Finish(2, 1);
  EXPECT_THROW(writer.AddBytes("a", "x", 1), std::logic_error);
  EXPECT_THROW(writer.Finish(2, 1), std::logic_error);
}

TEST_F(PackageWriterTest, FullDiskIsAFileError) {
  testing_support::FaultInjectionFileSystem fs;
  fs.Plan({.failAt = 1, .calls = testing_support::fault_calls::kWrite, .persistent = true});
  platform::File full(fs);
  ASSERT_TRUE(full.Open(scratch_ / "full", modeCreate | modeWrite | shareDenyNone));
  package::PackageWriter writer(full);
  // The error has to surface from AddBytes itself, not wait for Finish.
  EXPECT_THROW(writer.AddBytes("a.dat", "x", 1), platform::FileError);
  // A record is kept only once its stream has been written, otherwise the directory could point at
  // bytes that never reached the disk.
  EXPECT_TRUE(writer.records().empty());
}

// A release package: each method's record and directory record as the format page gives them,
// behind the footer "KCAR".
TEST_F(PackageWriterTest, ReleasePackageHoldsAlternativesFallbackAndRemovals) {
  // The two bases differ in size as well as in content, 30'000 against 29'000 bytes, while both
  // deltas claim the same result.
  const Bytes result = SampleBytes(30'000, 1), older = SampleBytes(30'000, 2),
              old = SampleBytes(29'000, 3), readme = SampleBytes(500, 4);
  WriteWholeFile(scratch_ / "result.dat", result);
  platform::File source;
  ASSERT_TRUE(source.Open(scratch_ / "result.dat", modeRead));
  const Bytes frame1 = SampleBytes(700, 5), frame2 = SampleBytes(800, 6);  // never decoded here
  const package::Sha256Digest resultHash = package::Sha256::Of(result.data(), result.size());

  package::PackageWriter writer(out_);
  // 30'000 is the size after the delta is applied, not the size of the frame. It has to be the
  // same for all alternatives of one path, which stand next to each other with the fallback last.
  writer.AddDelta("Data/a.dat", frame1.data(), frame1.size(), 30'000, DeltaRecordOf(older, result));
  writer.AddDelta("Data/a.dat", frame2.data(), frame2.size(), 30'000, DeltaRecordOf(old, result));
  // This overload of the idea packs the file itself, which is why the stream can be inflated at
  // the end of the test, while the delta frames are taken as they are.
  writer.AddFallback("Data/a.dat", source, resultHash);
  writer.AddBytes("readme.txt", readme.data(), readme.size());
  writer.AddRemoval("Docs/old.txt");
  writer.AddRemoval("Data/old.dat");
  // Nobody called SetReleasePackage: the entries added above were enough to make it one.
  EXPECT_TRUE(writer.IsReleasePackage());
  writer.Finish(503, 500);
  out_.Close();

  const Bytes bytes = ReadWholeFile(Path());
  EXPECT_EQ(bytes.size() % 8, 0u);
  // The bytes spell K, C, A, R in file order, which pins the byte order of the magic independently
  // of the helpers used below.
  EXPECT_EQ(Bytes(bytes.end() - 16, bytes.end() - 12), (Bytes{0x4B, 0x43, 0x41, 0x52}));
  const PackageTail tail = ReadPackageTail(bytes);
  EXPECT_EQ(tail.footer, (package::PackageFooter{package::kReleasePackageMagic, 503, 500, 6}));
  ASSERT_EQ(tail.records, writer.records());
  ASSERT_EQ(tail.methods.size(), 6u);
  EXPECT_EQ(tail.methods[0], DeltaRecordOf(older, result));
  EXPECT_EQ(tail.methods[1], DeltaRecordOf(old, result));
  // A fallback has no base, so its base size is 0 and its base hash stays zeroed, but it names the
  // result's hash like the deltas it stands behind.
  EXPECT_EQ(tail.methods[2],
            (package::DeltaRecord{package::EntryMethod::fallback, 0, {}, resultHash}));
  EXPECT_EQ(tail.methods[3], package::DeltaRecord{}) << "a whole file, as in a \"KCAD\" package";
  for (std::size_t i : {4u, 5u}) {
    EXPECT_EQ(tail.methods[i], package::DeltaRecord{package::EntryMethod::removal}) << i;
    EXPECT_EQ(
        tail.records[i].unpackedSize + tail.records[i].packedSize + tail.records[i].dataOffset, 0u)
        << "a removal has no stream";
  }
  // Records keep the order in which they were added: "Docs/old.txt" stays before "Data/old.dat"
  // and is not sorted behind it.
  EXPECT_EQ(tail.records[4].path, "Docs/old.txt");
  for (std::size_t i = 0; i < tail.records.size(); ++i) {
    const package::DirectoryRecord& record = tail.records[i];
    EXPECT_TRUE(package::IsWellFormed(tail.methods[i], record.unpackedSize, true, record.packedSize,
                                      record.dataOffset))
        << record.path << " (record " << i << ")";
  }
  // The fallback is the whole file as a zlib stream.
  Bytes inflated(result.size());
  // uncompress reads this as the room in the buffer and overwrites it with the length produced.
  uLongf inflatedSize = static_cast<uLongf>(inflated.size());
  ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, bytes.data() + tail.records[2].dataOffset,
                       tail.records[2].packedSize),
            Z_OK);
  EXPECT_EQ(inflated, result);
  EXPECT_EQ(tail.records[2].unpackedSize, result.size());
}

// A package that asks for nothing of a release package is written as before; asking for one
// changes the footer's magic alone.
TEST_F(PackageWriterTest, ReleasePackageOnlyWhenAskedOrNeeded) {
  const Bytes base = SampleBytes(9000, 1), result = SampleBytes(9000, 2);
  const Bytes frame = SampleBytes(300, 3);
  out_.Close();  // each package below is written anew
  // Builds the same two entries each time, so any difference between two results comes from `ask`.
  // It runs after the entries are added and before Finish, which shows that the kind of package is
  // settled only at the end.
  const auto write = [&](const std::function<void(package::PackageWriter&)>& ask) {
    WriteWholeFile(Path(), Stub());
    platform::File out;
    EXPECT_TRUE(out.Open(Path(), modeWrite));
    out.Seek(0, platform::SeekFrom::end);
    package::PackageWriter writer(out);
    writer.AddBytes("readme.txt", "abc", 3);
    writer.AddDelta("Data/a.dat", frame.data(), frame.size(), 9000, DeltaRecordOf(base, result));
    ask(writer);
    writer.Finish(503, 502);
    out.Close();
    return ReadWholeFile(Path());
  };
  const Bytes delta = write([](package::PackageWriter&) {});
  EXPECT_EQ(GetLE32(delta, delta.size() - kMagicFromEnd), package::kDeltaPackageMagic);
  Bytes release = write([](package::PackageWriter& w) { w.SetReleasePackage(); });
  EXPECT_EQ(GetLE32(release, release.size() - kMagicFromEnd), package::kReleasePackageMagic);
  // With the magic made equal, comparing all the bytes proves that nothing else differs.
  PutLE32(release, release.size() - kMagicFromEnd, package::kDeltaPackageMagic);
  EXPECT_EQ(release, delta) << "the same table, directory and streams";
  // A request can be withdrawn before Finish and leaves no trace.
  EXPECT_EQ(write([](package::PackageWriter& w) {
              w.SetReleasePackage();
              w.SetReleasePackage(false);
            }),
            delta);
  // Withdrawn both before and after the removal, because the need comes from the entry: a later
  // SetReleasePackage(false) must not override it.
  const Bytes removal = write([](package::PackageWriter& w) {
    w.SetReleasePackage(false);
    w.AddRemoval("Docs/old.txt");
    w.SetReleasePackage(false);
  });
  EXPECT_EQ(GetLE32(removal, removal.size() - kMagicFromEnd), package::kReleasePackageMagic)
      << "a removal needs a release package";
}

// What a release patcher could not apply as one file's alternatives, or a name both written and
// removed, is refused by Finish, naming the path, with nothing of the package's end written.
TEST_F(PackageWriterTest, ReleasePackageBreakingItsRulesIsRefused) {
  const Bytes result = SampleBytes(4000, 1), a = SampleBytes(4000, 2), b = SampleBytes(3000, 3),
              other = SampleBytes(4000, 4);
  const Bytes frame = SampleBytes(200, 5);
  const package::DeltaRecord fromA = DeltaRecordOf(a, result), fromB = DeltaRecordOf(b, result);
  // Borrows the result hash of fromA, which fromB shares, so that the three can stand as
  // alternatives of one file.
  const package::DeltaRecord fallback{package::EntryMethod::fallback, 0, {}, fromA.resultHash};
  struct Entry {
    std::string path;
    package::DeltaRecord method;  // whole, delta, fallback or removal
    // The default is the size of `result`. The row with 3999 keeps the right hash and changes only
    // this, so sizes are compared as well as hashes.
    uint32_t size = 4000;
  };
  struct Row {
    const char* name;
    // Rules about alternatives look at neighbouring records of one path, so one base may serve two
    // files. Rules about removals compare names as their target does: "./docs//old.txt" comes down
    // to docs/old.txt and, ignoring case, meets "Docs/Old.txt". "./Data/x.dat" is a plain file on
    // disk and does not meet the archive name "Data/x.dat".
    std::vector<Entry> entries;
    const char* refusal;  // empty: accepted
  } rows[] = {
      {"deltas and fallback of one file",
       {{"Data/a.dat", fromA}, {"Data/a.dat", fromB}, {"Data/a.dat", fallback}},
       ""},
      {"a fallback before a delta",
       {{"Data/a.dat", fromA}, {"Data/a.dat", fallback}, {"Data/a.dat", fromB}},
       "the alternatives of \"Data/a.dat\" go on after their fallback"},
      {"two deltas against one base",
       {{"Data/a.dat", fromA}, {"Data/a.dat", fromB}, {"Data/a.dat", fromA}},
       "the alternatives of \"Data/a.dat\" hold two deltas against one base"},
      {"deltas to two results",
       {{"Data/a.dat", fromA}, {"Data/a.dat", DeltaRecordOf(b, other)}},
       "the alternatives of \"Data/a.dat\" make different files"},
      {"deltas to two sizes",
       {{"Data/a.dat", fromA}, {"Data/a.dat", fromB, 3999}},
       "the alternatives of \"Data/a.dat\" make different files"},
      {"one base for two files: no run",
       {{"Data/a.dat", fromA}, {"Data/b.dat", fromA}, {"Data/b.dat", fallback}},
       ""},
      {"a plain file written and removed as Windows reads it",
       {{"Docs/Old.txt", {}}, {"./docs//old.txt", {package::EntryMethod::removal}}},
       "the package both writes \"Docs/Old.txt\" and removes \"./docs//old.txt\""},
      {"an archive name written and removed in other letter case",
       {{"data/x.dat", {package::EntryMethod::removal}}, {"Data/X.dat", {}}},
       "the package both writes \"Data/X.dat\" and removes \"data/x.dat\""},
      {"an archive name and the plain file of its path",
       {{"Data/x.dat", {}}, {"./Data/x.dat", {package::EntryMethod::removal}}},
       ""},
  };
  out_.Close();  // each row writes a package anew
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteWholeFile(Path(), Stub());
    platform::File out;
    ASSERT_TRUE(out.Open(Path(), modeWrite));
    out.Seek(0, platform::SeekFrom::end);
    package::PackageWriter writer(out);
    // Asked for outright, because a row made only of deltas or whole files would otherwise become
    // another kind of package and not be held to these rules.
    writer.SetReleasePackage();
    for (const Entry& entry : row.entries) {
      if (entry.method.IsDelta()) {
        writer.AddDelta(entry.path, frame.data(), frame.size(), entry.size, entry.method);
      } else if (entry.method.IsFallback()) {
        writer.AddPackedFallback(entry.path, frame.data(), frame.size(), entry.size,
                                 entry.method.resultHash);
      } else if (entry.method.IsRemoval()) {
        writer.AddRemoval(entry.path);
      } else {
        writer.AddBytes(entry.path, result.data(), result.size());
      }
    }
    // A seek by 0 just reports the position, here the end of the last stream.
    const uint64_t before = out.Seek(0, platform::SeekFrom::current);
    if (std::string(row.refusal).empty()) {
      EXPECT_NO_THROW(writer.Finish(503, 500));
      continue;
    }
    try {
      writer.Finish(503, 500);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(row.refusal), std::string::npos) << error.what();
    }
    // The file's length is unchanged, so the rules were checked before any padding, table,
    // directory or footer went out.
    EXPECT_EQ(out.Seek(0, platform::SeekFrom::end), before) << "nothing written";
  }
}

TEST_F(PackageWriterTest, RemovalOfAPathTheUpdaterCouldNotApplyIsRefused) {
  package::PackageWriter writer(out_);
  for (const std::string path : {"", "Docs/", "../x", "C:\\x", "CON.txt"}) {
    EXPECT_THROW(writer.AddRemoval(path), std::invalid_argument) << '"' << path << '"';
  }
  EXPECT_TRUE(writer.records().empty());
  // A refused removal must not turn the package into a release package either.
  EXPECT_FALSE(writer.IsReleasePackage());
}

}  // namespace
