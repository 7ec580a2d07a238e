// Applying with `intoArchive` set: entries under "Data/" and "Client/" go into the patch archive at
// the place its placement chooses, every other entry to a plain file. The archive's index is
// written back after the walk; the update is one transaction, so an update that fails anywhere
// leaves no trace. And the whole-package check that runs before an update changes anything.
//
// The archive is read back straight from its bytes (header and index decoded by the test helpers,
// data sliced at the recorded offsets), not through the catalogue under test.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>

#include "ApplyTestSupport.h"
#include "ArchiveRoutingFixture.h"
#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "archive/journal/JournalRecovery.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "package/PackageFormat.h"

namespace {

using namespace package_testing;
using archive_testing::Describe;
using archive_testing::HeaderOf;
using archive_testing::IndexOf;
using archive_testing::StoredFile;
using testing_support::Differences;
using testing_support::SampleBytes;
using Strings = std::vector<std::string>;

Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
  if (offset + size > bytes.size()) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

TEST_F(RoutingTest, ExampleEntryGoesBehindTheNoticeOfAFreshArchiveAndStampsTheNewVersion) {
  CreateArchive(502);
  const Bytes fresh = ArchiveBytes();
  const Bytes item = SampleBytes(288'658, 1);
  WritePackage(PackagePath(), {{"Data/Item/Item.dat", item}}, 9, 503, 502);

  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(log_.entryEvents, (Strings{"begin Data/Item/Item.dat", "applied Data/Item/Item.dat"}));
  EXPECT_TRUE(log_.percents.empty()) << "the stream fits one step: no progress event";

  const Bytes archive = ArchiveBytes();
  ASSERT_EQ(archive.size(), kFirstFree + item.size());
  const archive::ArchiveHeader header = HeaderOf(archive);
  EXPECT_EQ(header.magic, archive_format::kMagic);
  EXPECT_EQ(header.createdVersion, 502u);
  EXPECT_EQ(header.version, 503u);
  EXPECT_EQ(header.indexOffset, 20u);
  EXPECT_EQ(header.indexSize, 256u);
  const Records expected = {kNotice, {"Data/Item/Item.dat", kFirstFree, 288'658}};
  EXPECT_EQ(IndexOf(archive), expected) << Describe(IndexOf(archive));
  EXPECT_EQ(Slice(archive, kFirstFree, item.size()), item);
  // Behind the two records nothing changed: the rest of the index region and the notice.
  EXPECT_TRUE(std::equal(fresh.begin() + 20 + 256, fresh.end(), archive.begin() + 20 + 256));

  EXPECT_EQ(Tree(Target()), (Strings{"Data/", "Data/Patch0.qlp"})) << "nothing lands on disk";
  EXPECT_FALSE(update_->archive().IsOpen()) << "Apply closes the archive";
}

// One package holds every row; each entry lands either in the archive under its relative path
// (folder + "/" + file name) or as a plain file, never both.
TEST_F(RoutingTest, DataAndClientPrefixesInAnyLetterCaseGoToTheArchiveEverythingElseToDisk) {
  struct Row {
    const char* why;
    std::string stored;       // the path in the package
    std::string archiveName;  // its record's name when archive-bound, else empty
    std::string diskPath;     // where it lands below the target when disk-bound, else empty
  };
  const Row rows[] = {
      {"lower-case prefix", "data/x.dat", "data/x.dat", ""},
      {"upper-case prefix", "CLIENT/a.dll", "CLIENT/a.dll", ""},
      {"'\\' as the only separator becomes '/'", "Data\\w.dat", "Data/w.dat", ""},
      {"deeper folders", "Data/Item/Deep/i.dat", "Data/Item/Deep/i.dat", ""},
      {"prefix without its separator", "DataX/y.dat", "", "DataX/y.dat"},
      {"longer first folder", "Clientele/c.dat", "", "Clientele/c.dat"},
      {"other folder", "Sound/a.wav", "", "Sound/a.wav"},
      {"no folder", "readme.txt", "", "readme.txt"},
      {"no folder, name starting with Data", "Data.dat", "", "Data.dat"},
      {"'\\' inside the folder does not count", "Data\\Item/x.dat", "", "Data/Item/x.dat"},
  };
  CreateArchive();
  std::vector<FileSpec> files;
  std::vector<RawEntry> raw;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Bytes contents = SampleBytes(100 + i, static_cast<uint32_t>(i + 1));
    raw.push_back({rows[i].stored, Deflate(contents), static_cast<uint32_t>(contents.size())});
  }
  WriteRaw(raw);

  ASSERT_EQ(Apply(), package::kResultApplied);
  const Bytes archive = ArchiveBytes();
  Strings expectedTree = {"Data/", "Data/Patch0.qlp"};
  std::size_t archived = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.stored + " (" + row.why + ")");
    const Bytes contents = SampleBytes(100 + i, static_cast<uint32_t>(i + 1));
    if (!row.archiveName.empty()) {
      ++archived;
      EXPECT_EQ(StoredFile(archive, row.archiveName), contents) << Describe(IndexOf(archive));
    } else {
      EXPECT_EQ(Read(row.diskPath), contents);
      for (std::string folder = row.diskPath; folder.find('/') != std::string::npos;) {
        folder.resize(folder.rfind('/'));
        expectedTree.push_back(folder + "/");
      }
      expectedTree.push_back(row.diskPath);
    }
  }
  EXPECT_EQ(IndexOf(archive).size(), 1 + archived) << Describe(IndexOf(archive));
  std::sort(expectedTree.begin(), expectedTree.end());
  expectedTree.erase(std::unique(expectedTree.begin(), expectedTree.end()), expectedTree.end());
  EXPECT_EQ(Tree(Target()), expectedTree) << "an archive-bound entry also landed on disk";
}

TEST_F(RoutingTest, WithoutIntoArchiveEveryEntryIsAPlainFileAndTheArchiveIsNotTouched) {
  CreateArchive();
  const Bytes fresh = ArchiveBytes();
  WritePackage(PackagePath(), {{"Data/a.dat", {'a'}}, {"Client/b.dll", {'b'}}, {"c.txt", {'c'}}});
  EXPECT_EQ(ApplyAgain(/*intoArchive=*/false), package::kResultApplied);
  EXPECT_EQ(Read("Data/a.dat"), Bytes{'a'});
  EXPECT_EQ(Read("Client/b.dll"), Bytes{'b'});
  EXPECT_EQ(Read("c.txt"), Bytes{'c'});
  EXPECT_EQ(ArchiveBytes(), fresh);
}

// An entry that cannot be written fails the whole update: the walk stops there and everything
// written before it, in the archive and on disk, is undone; a rerun once the cause is gone
// finishes the update.
TEST_F(RoutingTest, FailedDiskEntryUndoesTheWholeUpdateAndARerunFinishesIt) {
  CreateArchive(502);
  MakeFolders(InTarget("blocked/b.txt/inner"));  // a folder in the way of the file
  WriteWholeFile(InTarget("old.txt"), "old");
  const Bytes a = SampleBytes(1000, 1), b = SampleBytes(300, 2), c = SampleBytes(700, 3);
  WritePackage(PackagePath(),
               {{"Data/a.dat", a}, {"old.txt", {'n'}}, {"blocked/b.txt", b}, {"Client/c.dll", c}},
               9, 503, 502);
  const auto before = TakeSnapshot(Target());

  EXPECT_EQ(Apply(), package::kResultEntryFailed);
  EXPECT_EQ(log_.entryEvents, (Strings{"begin Data/a.dat", "applied Data/a.dat", "begin /old.txt",
                                       "applied /old.txt", "begin blocked/b.txt"}));
  EXPECT_TRUE(TakeSnapshot(Target()) == before) << "the failed update left a trace";
  EXPECT_FALSE(update_->archive().IsOpen());

  RemoveTree(InTarget("blocked/b.txt"));
  EXPECT_EQ(ApplyAgain(), package::kResultApplied);
  const Bytes archive = ArchiveBytes();
  EXPECT_EQ(HeaderOf(archive).version, 503u);
  const Records written = {
      kNotice, {"Data/a.dat", kFirstFree, 1000}, {"Client/c.dll", kFirstFree + 1000, 700}};
  EXPECT_EQ(IndexOf(archive), written) << Describe(IndexOf(archive));
  EXPECT_EQ(StoredFile(archive, "Data/a.dat"), a);
  EXPECT_EQ(StoredFile(archive, "Client/c.dll"), c);
  EXPECT_EQ(Read("blocked/b.txt"), b);
  EXPECT_EQ(Read("old.txt"), Bytes{'n'});
}

// A patch run from inside the installation never replaces itself, by whatever spelling of its
// name; a file of its name elsewhere is updated as any other.
TEST_F(RoutingTest, ThePatchItselfIsNeverATarget) {
  for (const char* name : {"patch.exe", "PATCH.exe", "patch.exe.", "tools/patch.exe"}) {
    SCOPED_TRACE(name);
    RemoveTree(Target());
    CreateArchive(502);
    WritePackage(PackagePath(), {{"Data/a.dat", SampleBytes(300, 1)}, {name, SampleBytes(200, 2)}},
                 9, 503, 502);
    WriteWholeFile(InTarget("patch.exe"), ReadWholeFile(PackagePath()));
    MakeFolders(InTarget("tools"));
    WriteWholeFile(InTarget("tools/patch.exe"), "an old tool");
    const auto before = TakeSnapshot(Target());
    package::PatchPackage inside(fs_, InTarget("patch.exe"));
    const int result = ApplyPackage(inside, Target(), /*intoArchive=*/true);
    if (std::string_view(name).starts_with("tools/")) {
      EXPECT_EQ(result, package::kResultApplied);
      EXPECT_EQ(ReadWholeFile(InTarget("tools/patch.exe")), SampleBytes(200, 2));
    } else {
      EXPECT_EQ(result, package::kResultBadPackage);
      EXPECT_TRUE(TakeSnapshot(Target()) == before) << "the refused update left a trace";
    }
  }
}

// What the package itself rules out is refused before the first write (result 1001, no event,
// nothing changed); a stream found damaged late undoes what came before it (result 1001).
TEST_F(RoutingTest, APackageThatCannotLandChangesNothing) {
  const Bytes good = Deflate(SampleBytes(500, 4));
  Bytes damaged = Deflate(SampleBytes(800, 5));
  damaged[damaged.size() / 2] ^= 0x55;
  struct Row {
    const char* name;
    std::vector<RawEntry> entries;
    std::function<void()> prepare;
    std::size_t events;  // entry events sent before the failure
    bool streamDamaged = false;
  } rows[] = {
      {"an archive file whose end would pass 2^31 - 1",
       {{"Data/a.dat", good, 500}, {"Data/huge.dat", good, 0x7FFFFF00u}},
       [] {},
       0},
      {"a damaged stream behind good entries",
       {{"Data/a.dat", good, 500}, {"keep.txt", good, 500}, {"Data/bad.dat", damaged, 800}},
       [] {},
       5,
       true},
      // The folders the update made go too, once the staged file in them is gone.
      {"a damaged stream behind a plain file in new folders",
       {{"Data/a.dat", good, 500}, {"New/Deeper/b.txt", good, 500}, {"Data/bad.dat", damaged, 800}},
       [] {},
       5,
       true},
      {"more new names than the index can still hold",
       {{"Data/a.dat", good, 500}, {"Data/new.dat", good, 500}},
       [this] {
         // An index one name short of full: the second new name cannot join it.
         archive::ResourceArchive full(memory_);
         ASSERT_TRUE(full.OpenForUpdate(ArchivePath(), archive::Journaling::unjournaled));
         for (int i = 0; i < 16383; ++i) {
           ASSERT_TRUE(full.PlaceFile("Data/f" + std::to_string(i), 0));
         }
         full.header.version = 502;
         ASSERT_TRUE(full.CommitIndex());
         full.Close();
       },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveTree(Target());
    CreateArchive(502);
    WriteWholeFile(InTarget("keep.txt"), "old");
    row.prepare();
    WriteRaw(row.entries);
    const auto before = TakeSnapshot(Target());
    log_ = {};
    EXPECT_EQ(Apply(), package::kResultBadPackage);
    EXPECT_EQ(log_.entryEvents.size(), row.events);
    EXPECT_EQ(StreamDamaged(), row.streamDamaged);
    EXPECT_TRUE(TakeSnapshot(Target()) == before)
        << "the refused update left a trace: "
        << ::testing::PrintToString(Differences(before, TakeSnapshot(Target())));
  }
}

// The version is read again once the archive is held for update: another patcher may have moved
// it since the caller's check. An update that no longer fits is refused before its first event.
TEST_F(RoutingTest, AVersionMovedSinceTheCallersCheckIsRefusedUnderTheLock) {
  WritePackage(PackagePath(), {{"Data/a.dat", {'a'}}, {"b.txt", {'b'}}}, 9, 503, 502);
  checkVersion_ = true;
  for (uint32_t installed : {503u, 504u, 501u}) {
    SCOPED_TRACE("installed " + std::to_string(installed));
    RemoveTree(Target());
    CreateArchive(installed);
    const auto before = TakeSnapshot(Target());
    log_ = {};
    EXPECT_EQ(Apply(), package::kResultWrongVersion);
    EXPECT_EQ(log_.total, 0u);
    EXPECT_TRUE(TakeSnapshot(Target()) == before);
  }
  RemoveTree(Target());
  CreateArchive(502);
  EXPECT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(HeaderOf(ArchiveBytes()).version, 503u);
}

// Each row leaves the patch archive unusable for an update. Apply then stops before its first
// event: no entry, disk-bound or not, is written, and every byte below the target stays.
TEST_F(RoutingTest, PatchArchiveThatCannotBeOpenedGives1007WithoutAnEventOrAWrite) {
  struct Row {
    const char* name;
    std::function<void()> prepare;
  } rows[] = {
      {"no patch archive", [] {}},
      {"a folder named Patch0.qlp", [this] { MakeFolders(ArchivePath() + "/inner"); }},
      {"a file too short for a header", [this] { WriteWholeFile(ArchivePath(), "KCAP short"); }},
      {"an index larger than the index region",
       [this] {
         CreateArchive();
         Bytes bytes = ArchiveBytes();
         PutLE32(bytes, 16, 0x200000 + 128);
         WriteWholeFile(ArchivePath(), bytes);
       }},
  };
  WritePackage(PackagePath(), {{"Data/a.dat", {'a'}}, {"b.txt", {'b'}}, {"Client/c.dll", {'c'}}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveTree(Target());
    MakeFolders(InTarget("Data"));
    row.prepare();
    const auto before = TakeSnapshot(Target());

    EXPECT_EQ(ApplyAgain(), package::kResultArchiveUnavailable);
    EXPECT_EQ(log_.total, 0u) << "no event may precede the refusal";
    EXPECT_TRUE(TakeSnapshot(Target()) == before) << "the target changed";
  }
}

TEST_F(RoutingTest, ArchiveHeldByAnotherUpdaterGives1007) {
  CreateArchive();
  const Bytes fresh = ArchiveBytes();
  WritePackage(PackagePath(), {{"Data/a.dat", {'a'}}, {"b.txt", {'b'}}});
  archive::ResourceArchive other(memory_);
  ASSERT_TRUE(other.OpenForUpdate(ArchivePath(), archive::Journaling::unjournaled));

  EXPECT_EQ(Apply(), package::kResultArchiveUnavailable);
  EXPECT_EQ(log_.total, 0u);
  EXPECT_EQ(Tree(Target()), (Strings{"Data/", "Data/Patch0.qlp"}));
  EXPECT_EQ(ArchiveBytes(), fresh);
}

// Two updates in a row: the second replaces every kind of file the first stored. The layout is
// worked out by hand from first fit; every stored byte is checked at its recorded place.
TEST_F(RoutingTest, ReplacedFilesStayInPlaceOrMoveAsThePlacementDecides) {
  CreateArchive(502);
  const Bytes a1 = SampleBytes(1000, 1), b1 = SampleBytes(2000, 2), c1 = SampleBytes(500, 3);
  WritePackage(PackagePath(), {{"Data/A", a1}, {"Data/B", b1}, {"Client/C", c1}}, 9, 503, 502);
  ASSERT_EQ(Apply(), package::kResultApplied);
  Bytes archive = ArchiveBytes();
  EXPECT_EQ(IndexOf(archive), (Records{kNotice,
                                       {"Data/A", kFirstFree, 1000},
                                       {"Data/B", kFirstFree + 1000, 2000},
                                       {"Client/C", kFirstFree + 3000, 500}}))
      << Describe(IndexOf(archive));

  const Bytes a2 = SampleBytes(1000, 11), b2 = SampleBytes(1500, 12), d2 = SampleBytes(400, 13),
              c2 = SampleBytes(800, 14);
  WritePackage(PackagePath(),
               {
                   {"DATA/a", a2},    // same size, other letter case: overwritten in place
                   {"Data/B", b2},    // smaller: in place, its last 500 bytes become free
                   {"Data/D", d2},    // new: first fit takes the 500 bytes B gave up
                   {"client/c", c2},  // larger: leaves its place for the end of D
               },
               9, 504, 503);
  ASSERT_EQ(ApplyAgain(), package::kResultApplied);
  archive = ArchiveBytes();
  const Records expected = {kNotice,
                            {"Data/A", kFirstFree, 1000},
                            {"Data/B", kFirstFree + 1000, 1500},
                            {"Data/D", kFirstFree + 2500, 400},
                            {"client/c", kFirstFree + 2900, 800}};
  EXPECT_EQ(IndexOf(archive), expected) << Describe(IndexOf(archive));
  EXPECT_EQ(HeaderOf(archive).version, 504u);
  EXPECT_EQ(HeaderOf(archive).createdVersion, 502u);
  EXPECT_EQ(archive.size(), kFirstFree + 3700u);
  EXPECT_EQ(Slice(archive, kFirstFree, 1000), a2);
  EXPECT_EQ(Slice(archive, kFirstFree + 1000, 1500), b2);
  EXPECT_EQ(Slice(archive, kFirstFree + 2500, 400), d2);
  EXPECT_EQ(Slice(archive, kFirstFree + 2900, 800), c2);
  EXPECT_EQ(Slice(archive, kNoticeAt, 54),
            Bytes(archive_format::kNoticeText, archive_format::kNoticeText + 54));
}

// Verify inflates every entry and throws the bytes away: it says whether applying the package can
// succeed, and changes nothing on the way.
TEST_F(RoutingTest, VerifyAcceptsOnlyAWholeHonestSafePackage) {
  const Bytes item = SampleBytes(60'000, 1), dll = SampleBytes(5000, 2), text = SampleBytes(300, 3);
  const std::vector<RawEntry> good = {
      {"Data/Item/Item.dat", Deflate(item), uint32_t(item.size())},
      {"Client/a.dll", Deflate(dll), uint32_t(dll.size())},
      {"readme.txt", Deflate(text), uint32_t(text.size())},
  };
  // Where the parts of the well-formed package lie.
  const Bytes goodBytes = LayOutPackage(Stub(), good);
  const std::size_t length = goodBytes.size();
  const std::size_t directoryStart = RecordOffset(length, 3, 0);
  auto record = [&](std::size_t index) { return RecordOffset(length, 3, index); };
  auto stream = [&](const Bytes& p, std::size_t index) {
    return std::pair<std::size_t, std::size_t>{GetLE32(p, record(index) + kDataOffsetField),
                                               GetLE32(p, record(index) + kPackedSizeField)};
  };
  auto setPath = [&](Bytes& p, std::size_t index, const std::string& path) {
    std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(record(index)),
                package_format::kPathFieldSize, 0);
    std::copy(path.begin(), path.end(), p.begin() + static_cast<std::ptrdiff_t>(record(index)));
  };

  struct Row {
    const char* name;
    std::function<void(Bytes&)> spoil;  // applied to the well-formed package's bytes
    bool accepted;
  } rows[] = {
      {"well-formed", [](Bytes&) {}, true},
      {"an archive name of 119 bytes, the longest the archive holds",
       [&](Bytes& p) { setPath(p, 1, "Client/" + std::string(112, 'n')); }, true},
      {"no entries at all: nothing to apply", [&](Bytes& p) { p = LayOutPackage(Stub(), {}); },
       true},
      {"wrong magic", [](Bytes& p) { p[p.size() - kMagicFromEnd] ^= 0x20; }, false},
      {"a flipped byte inside a stream",
       [&](Bytes& p) {
         auto [at, size] = stream(p, 0);
         p[at + size / 2] ^= 0x55;
       },
       false},
      {"a flipped byte in the last stream's checksum",
       [&](Bytes& p) {
         auto [at, size] = stream(p, 2);
         p[at + size - 1] ^= 0x01;
       },
       false},
      {"the second stream cut short, the rest laid out behind it",
       [&](Bytes& p) {
         std::vector<RawEntry> cut = good;
         cut[1].stream.resize(cut[1].stream.size() / 2);
         p = LayOutPackage(Stub(), cut);
       },
       false},
      {"the file cut short at its end", [](Bytes& p) { p.resize(p.size() - 10); }, false},
      {"recorded size one byte more",
       [&](Bytes& p) { PutLE32(p, record(0) + kUnpackedSizeField, uint32_t(item.size() + 1)); },
       false},
      {"recorded size one byte less",
       [&](Bytes& p) { PutLE32(p, record(0) + kUnpackedSizeField, uint32_t(item.size() - 1)); },
       false},
      {"the last stream's packed size reaching one byte into the directory",
       [&](Bytes& p) {
         auto [at, size] = stream(p, 2);
         ASSERT_EQ(at + size, directoryStart);
         PutLE32(p, record(2) + kPackedSizeField, uint32_t(size + 1));
       },
       false},
      {"a stream placed over the directory",
       [&](Bytes& p) { PutLE32(p, record(2) + kDataOffsetField, uint32_t(directoryStart - 4)); },
       false},
      {"a stream placed past the end of the file",
       [&](Bytes& p) { PutLE32(p, record(2) + kDataOffsetField, uint32_t(length + 100)); }, false},
      {"a disk path leading out of the target", [&](Bytes& p) { setPath(p, 2, "../readme.txt"); },
       false},
      {"an archive path leading out of the target",
       [&](Bytes& p) { setPath(p, 0, "Data/../../Item.dat"); }, false},
      {"a drive letter", [&](Bytes& p) { setPath(p, 2, "C:/readme.txt"); }, false},
      {"an alternate data stream", [&](Bytes& p) { setPath(p, 2, "readme.txt:hidden"); }, false},
      {"a device name", [&](Bytes& p) { setPath(p, 2, "Sound/LPT1.txt"); }, false},
      {"an archive name of 120 bytes without a NUL",
       [&](Bytes& p) { setPath(p, 1, "Client/" + std::string(113, 'n')); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = goodBytes;
    row.spoil(bytes);
    WriteWholeFile(PackagePath(), bytes);
    const auto before = TakeSnapshot(scratch_.path());

    package::PatchPackage package(fs_, PackagePath());
    EXPECT_EQ(package.Verify(), row.accepted);
    EXPECT_TRUE(TakeSnapshot(scratch_.path()) == before) << "Verify changed a file";
  }
}

}  // namespace
