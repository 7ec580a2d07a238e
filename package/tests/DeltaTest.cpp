// Delta entries: a zstd frame decoded against the installation's current file of the entry's name.
// Round trips into the archive (base in the patch archive or only in the base archive) and to
// plain files, for results that shrink, grow and keep their size; bases that are missing or differ
// refused before anything is written; results of the wrong size or hash never kept; the package
// marked so that a patcher without deltas refuses it. And SHA-256 against its published vectors.
#include <gtest/gtest.h>

#include <map>

#include "AllocationProbe.h"
#include "ApplyTestSupport.h"
#include "DeltaFixture.h"
#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "package/PackageFormat.h"
#include "package/PackageWriter.h"
#include "package/delta/DeltaBase.h"
#include "package/delta/DeltaEncoder.h"
#include "package/delta/HashPipe.h"
#include "package/delta/Sha256.h"

namespace {

using namespace package_testing;
using testing_support::SampleBytes;

std::string HexOf(const std::string& text) {
  return package::ToHex(package::Sha256::Of(text.data(), text.size()));
}

TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(HexOf(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesOfAnySizeHashAsTheWhole) {
  const Bytes data = SampleBytes(10'000, 3);
  const package::Sha256Digest whole = package::Sha256::Of(data.data(), data.size());
  for (const std::size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u}) {
    package::Sha256 hash;
    for (std::size_t at = 0; at < data.size(); at += piece)
      hash.Update(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(hash.Finish(), whole) << "pieces of " << piece;
  }
}

TEST(HashPipe, AnyNumberOfPiecesCopiedOrInPlaceHashAsTheWhole) {
  const Bytes data = SampleBytes(5 * 4096 + 17, 4);
  // No piece, one piece (hashed without the thread), two, and many more than the two slots.
  for (const std::size_t count : {0u, 1u, 2u, 3u, 6u}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (inPlace ? " pieces in place" : " pieces copied"));
      const std::size_t length = std::min(data.size(), count * 4096);
      package::HashPipe pipe(4096);
      for (std::size_t at = 0; at < length; at += 4096) {
        const std::size_t piece = std::min<std::size_t>(4096, length - at);
        if (inPlace) {
          pipe.UpdateInPlace(data.data() + at, piece);
        } else {
          Bytes copy(data.begin() + at, data.begin() + at + piece);
          pipe.Update(copy.data(), copy.size());
          std::fill(copy.begin(), copy.end(), 0);  // the pipe kept its own copy
        }
      }
      EXPECT_EQ(pipe.Finish(), package::Sha256::Of(data.data(), length));
    }
  }
}

TEST_F(DeltaTest, DeltasIntoTheArchiveAndToPlainFilesMakeExactlyTheNewFiles) {
  const Bytes patchBase = SampleBytes(300'000, 1);   // base in the patch archive
  const Bytes sameSize = SampleBytes(200'000, 2);    // same size, base in the patch archive
  const Bytes onlyInBase = SampleBytes(150'000, 3);  // base only in the base archive
  const Bytes shadowed = SampleBytes(90'000, 4);     // in both: the patch archive's counts
  const Bytes plain = SampleBytes(120'000, 5);
  const Bytes plainSame = SampleBytes(64'000, 6);
  const std::vector<Change> changes = {
      {"Data/grow.dat", patchBase, Edited(patchBase, 340'000, 11)},
      {"Data/same.dat", sameSize, Edited(sameSize, 200'000, 12)},
      {"Data/base.dat", onlyInBase, Edited(onlyInBase, 100'000, 13)},
      {"Client/shadow.dat", shadowed, Edited(shadowed, 91'000, 14)},
      {"Data/new.dat", {}, SampleBytes(5000, 15), /*whole=*/true},
      {"readme.txt", plain, Edited(plain, 60'000, 16)},
      {"Docs/same.txt", plainSame, Edited(plainSame, 64'000, 17)},
  };
  Install(
      {{"Data/grow.dat", patchBase}, {"Data/same.dat", sameSize}, {"Client/shadow.dat", shadowed}},
      {{"Data/base.dat", onlyInBase}, {"Client/shadow.dat", SampleBytes(90'000, 40)}},
      {{"readme.txt", plain}, {"Docs/same.txt", plainSame}});
  const Bytes baseArchive = ReadWholeFile(BaseArchive());
  WriteDeltaPackage(memory_, PackagePath(), changes);

  ASSERT_EQ(Apply(), package::kResultApplied) << update_->wrongBase();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.path);
    if (change.path.starts_with("Data/") || change.path.starts_with("Client/")) {
      EXPECT_EQ(StoredBytes(memory_, PatchArchive(), change.path), change.result);
    } else {
      EXPECT_EQ(Read(change.path), change.result);
    }
  }
  EXPECT_EQ(ReadWholeFile(BaseArchive()), baseArchive) << "the base archive is never written";
  archive::ResourceArchive reader(memory_);
  ASSERT_TRUE(reader.ReadHeader(PatchArchive()));
  EXPECT_EQ(reader.header.version, 503u);
  for (const std::string& name : Tree(Target()))
    EXPECT_FALSE(name.ends_with(package::kTemporarySuffix)) << name << " left behind";
}

// The system's file system maps the bases (a plain file whole; a range of an archive, which
// starts at no page or 64 KiB boundary) where the in-memory one reads them, and decodes each
// result into scratch space mapped from a file on the installation's disk where the in-memory one
// gives plain memory: the same package applied to the same installation on disk leaves the same
// files, as an update and in the test mode, and no scratch file behind. The test mode renames each
// new file over its base, which must not be mapped by then.
TEST_F(DeltaTest, BasesMappedFromDiskDecodeAsBasesReadIntoMemory) {
  const Bytes patchBase = SampleBytes(300'000, 1);
  const Bytes onlyInBase = SampleBytes(150'000, 3);
  const Bytes plain = SampleBytes(120'000, 5);
  const std::vector<Change> changes = {
      {"Data/grow.dat", patchBase, Edited(patchBase, 340'000, 11)},
      {"Data/base.dat", onlyInBase, Edited(onlyInBase, 100'000, 13)},
      {"readme.txt", plain, Edited(plain, 60'000, 16)},
      {"Docs/same.txt", plain, Edited(plain, 120'000, 17)},
  };
  Install({{"Data/a.dat", SampleBytes(1000, 7)}, {"Data/grow.dat", patchBase}},
          {{"Data/base.dat", onlyInBase}}, {{"readme.txt", plain}, {"Docs/same.txt", plain}});
  WriteDeltaPackage(memory_, PackagePath(), changes);
  for (const bool update : {true, false}) {
    SCOPED_TRACE(update ? "an update" : "the test mode");
    testing_support::ScratchFolder disk;
    for (const auto& [name, bytes] : TakeSnapshot(scratch_.path())) {
      if (!name.ends_with('/')) testing_support::WriteWholeFile(disk / name, bytes);
    }
    const auto installed = TakeSnapshot(Target());
    package::PatchPackage onDisk(platform::SystemFileSystem(), disk / "patch.exe");
    intoArchive_ = update;

    // The test mode finds no plain file for the entries bound for the archive: those fail.
    std::string wrongBase;
    int result;
    if (update) {
      package::InstallationUpdate updateOnDisk(onDisk,
                                               package::InstallationUpdate::VersionCheck::none);
      result = updateOnDisk.Apply(disk / "game/", nullptr, nullptr);
      wrongBase = updateOnDisk.wrongBase();
    } else {
      result = package::PackageUnpack(onDisk).Apply(disk / "game/", nullptr, nullptr);
    }
    EXPECT_EQ(result, update ? package::kResultApplied : package::kResultEntryFailed) << wrongBase;
    EXPECT_EQ(Apply(), result) << (update_ ? update_->wrongBase() : "");
    // Every name in the installation, the scratch files' included, as in memory.
    EXPECT_EQ(testing_support::TakeSnapshot(disk / "game"), TakeSnapshot(Target()));
    if (!update) {
      EXPECT_EQ(Read("readme.txt"), changes[2].result);
    }
    for (const auto& [name, bytes] : installed) {
      if (!name.ends_with('/')) WriteWholeFile(InTarget(name), bytes);
    }
  }
}

TEST_F(DeltaTest, ABaseThatIsMissingOrDiffersIsRefusedByNameBeforeAnythingChanges) {
  const Bytes archived = SampleBytes(100'000, 1);
  const Bytes plain = SampleBytes(80'000, 2);
  Bytes oneByte = archived;
  oneByte[54'321] ^= 1;
  Bytes plainByte = plain;
  plainByte[0] ^= 0x80;
  struct Row {
    const char* why;
    std::map<std::string, Bytes> inPatch, inBase, plainFiles;
    std::string named;  // the start of wrongBase
  } rows[] = {
      {"archive base with one byte changed",
       {{"Data/a.dat", oneByte}},
       {},
       {{"b.txt", plain}},
       "Data/a.dat differs"},
      {"archive base of another size",
       {{"Data/a.dat", Bytes(archived.begin(), archived.end() - 1)}},
       {},
       {{"b.txt", plain}},
       "Data/a.dat has 99999 bytes"},
      {"archive base missing from both archives",
       {},
       {},
       {{"b.txt", plain}},
       "Data/a.dat is missing"},
      {"archive base only in the base archive, changed",
       {},
       {{"Data/a.dat", oneByte}},
       {{"b.txt", plain}},
       "Data/a.dat differs"},
      {"plain base with one byte changed",
       {{"Data/a.dat", archived}},
       {},
       {{"b.txt", plainByte}},
       "b.txt differs"},
      {"plain base of another size",
       {{"Data/a.dat", archived}},
       {},
       {{"b.txt", Bytes(plain.begin(), plain.end() - 5)}},
       "b.txt has 79995 bytes"},
      {"plain base missing", {{"Data/a.dat", archived}}, {}, {}, "b.txt is missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RemoveTree(Target());
    MakeFolders(Target());
    Install(row.inPatch, row.inBase, row.plainFiles);
    WriteDeltaPackage(memory_, PackagePath(),
                      {{"Data/new.dat", {}, SampleBytes(3000, 9), true},
                       {"Data/a.dat", archived, Edited(archived, 100'500, 3)},
                       {"b.txt", plain, Edited(plain, 70'000, 4)}});
    const auto before = TakeSnapshot(Target());
    log_ = {};

    EXPECT_EQ(Apply(), package::kResultWrongBase);
    EXPECT_TRUE(update_->wrongBase().starts_with(row.named)) << update_->wrongBase();
    EXPECT_EQ(update_->wrongBaseFile(), row.named.substr(0, row.named.find(' ')));
    EXPECT_TRUE(log_.entryEvents.empty()) << "refused before the first entry";
    EXPECT_EQ(TakeSnapshot(Target()), before) << "nothing changed";
  }
}

// A patch archive cut short, its index still holding a base's record that ends past the end of
// the file: the base's range is never mapped (a mapped page past the end of a file ends the
// program when touched) nor read, on disk or in memory. The base counts as missing, also where
// the base archive holds a good copy of the name, and the update refuses before it writes.
TEST_F(DeltaTest, ABaseWhoseRecordEndsPastTheEndOfTheArchiveIsMissing) {
  const Bytes archived = SampleBytes(100'000, 1);
  const Bytes plain = SampleBytes(80'000, 2);
  Install({{"Data/a.dat", archived}}, {{"Data/a.dat", archived}}, {{"b.txt", plain}});
  WriteDeltaPackage(memory_, PackagePath(),
                    {{"Data/new.dat", {}, SampleBytes(3000, 9), true},
                     {"Data/a.dat", archived, Edited(archived, 100'500, 3)},
                     {"b.txt", plain, Edited(plain, 70'000, 4)}});
  const Bytes whole = ReadWholeFile(PatchArchive());
  std::size_t start = 0;
  for (const archive::ArchiveIndexEntry& record : archive_testing::IndexOf(whole)) {
    if (record.name == "Data/a.dat") start = static_cast<std::size_t>(record.offset);
  }
  ASSERT_EQ(start + archived.size(), whole.size()) << "the record ends the file";
  struct Row {
    const char* why;
    std::size_t length;
  } rows[] = {
      {"one byte short", whole.size() - 1},
      {"cut in the middle of the record", start + 50'000},
      {"cut at the record's first byte", start},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    WriteWholeFile(PatchArchive(), Bytes(whole.begin(), whole.begin() + row.length));
    const auto before = TakeSnapshot(Target());
    log_ = {};
    EXPECT_EQ(Apply(), package::kResultWrongBase) << "in memory";
    EXPECT_TRUE(update_->wrongBase().starts_with("Data/a.dat is missing")) << update_->wrongBase();
    EXPECT_TRUE(log_.entryEvents.empty()) << "refused before the first entry";
    EXPECT_EQ(TakeSnapshot(Target()), before) << "nothing changed in memory";

    testing_support::ScratchFolder disk;
    for (const auto& [name, bytes] : TakeSnapshot(scratch_.path())) {
      if (!name.ends_with('/')) testing_support::WriteWholeFile(disk / name, bytes);
    }
    const auto onDiskBefore = testing_support::TakeSnapshot(disk / "game");
    package::PatchPackage onDisk(platform::SystemFileSystem(), disk / "patch.exe");
    package::InstallationUpdate updateOnDisk(onDisk,
                                             package::InstallationUpdate::VersionCheck::none);
    EXPECT_EQ(updateOnDisk.Apply(disk / "game/", nullptr, nullptr), package::kResultWrongBase)
        << "on disk";
    EXPECT_EQ(updateOnDisk.wrongBaseFile(), "Data/a.dat");
    EXPECT_EQ(testing_support::TakeSnapshot(disk / "game"), onDiskBefore) << "nothing changed";
  }
}

TEST_F(DeltaTest, AResultOfTheWrongHashOrSizeIsNeverKept) {
  const Bytes base = SampleBytes(50'000, 1);
  const Bytes result = Edited(base, 50'000, 2);
  struct Row {
    const char* why;
    std::function<void(package::DeltaRecord&, uint32_t& resultSize)> lie;
  } rows[] = {
      {"another result hash", [](package::DeltaRecord& r, uint32_t&) { r.resultHash[5] ^= 1; }},
      {"a result size one short", [](package::DeltaRecord&, uint32_t& size) { size -= 1; }},
      {"a result size one long", [](package::DeltaRecord&, uint32_t& size) { size += 1; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RemoveTree(Target());
    MakeFolders(Target());
    Install({{"Data/a.dat", base}}, {}, {{"c.txt", base}});
    WriteWholeFile(PackagePath(), Stub());
    {
      platform::File out(memory_);
      ASSERT_TRUE(out.Open(PackagePath(), platform::open_flags::modeWrite));
      out.Seek(0, platform::SeekFrom::end);
      package::PackageWriter writer(out);
      writer.AddBytes("first.txt", "x", 1);
      const Bytes frame = mkpatch::MakeDelta(base, result, 3, 1);
      for (const char* path : {"c.txt", "Data/a.dat"}) {
        package::DeltaRecord record = DeltaRecordOf(base, result);
        uint32_t size = static_cast<uint32_t>(result.size());
        row.lie(record, size);
        writer.AddDelta(path, frame.data(), frame.size(), size, record);
      }
      writer.Finish(503, 502);
    }
    const auto before = TakeSnapshot(Target());
    EXPECT_EQ(Apply(), package::kResultBadPackage);
    // The package is damaged, as a zlib stream that does not inflate is: the dialog refuses it.
    EXPECT_TRUE(StreamDamaged());
    EXPECT_EQ(TakeSnapshot(Target()), before) << "the update rolled back whole";
  }
}

TEST_F(DeltaTest, AShortageOfMemoryFailsTheUpdateWithItsOwnResultAndChangesNothing) {
  if (!AllocationRefusal::Possible()) GTEST_SKIP() << "this build's allocator cannot refuse";
  // Every request above 8 MiB is refused while the update runs: the buffers, the small bases and
  // the in-memory files of the test (the journal's 2 MiB) fit; a 12 MiB base, or the scratch
  // space for a 12 MiB result (plain memory on the in-memory file system), does not. The package is
  // sound, so it is never blamed.
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  const Bytes small = SampleBytes(50'000, 1);
  const Bytes large = SampleBytes(12u << 20, 2);
  struct Row {
    const char* why;
    std::vector<Change> changes;
    std::map<std::string, Bytes> plainFiles;
    bool entriesBegun;  // false: refused by the check of the bases, before the first entry
  } rows[] = {
      {"the first delta's base, held from its check to its entry",
       {{"Data/new.dat", {}, SampleBytes(3000, 9), true},
        {"large.bin", large, Edited(large, large.size(), 3)}},
       {{"large.bin", large}},
       false},
      {"a later delta's base, read again when its entry comes, after other entries were written",
       {{"Data/new.dat", {}, SampleBytes(3000, 9), true},
        {"small.txt", small, Edited(small, 60'000, 4)},
        {"large.bin", large, Edited(large, large.size(), 5)}},
       {{"small.txt", small}, {"large.bin", large}},
       true},
      {"the scratch space for a result larger than the memory at hand",
       {{"Data/new.dat", {}, SampleBytes(3000, 9), true},
        {"small.txt", small, Edited(small, 12u << 20, 6)}},
       {{"small.txt", small}},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RemoveTree(Target());
    MakeFolders(Target());
    Install({{"Data/old.dat", small}}, {}, row.plainFiles);
    WriteDeltaPackage(memory_, PackagePath(), row.changes);
    const auto before = TakeSnapshot(Target());
    log_ = {};

    int result = 0;
    {
      AllocationRefusal refusal(kLimit);
      result = Apply();
    }
    EXPECT_EQ(result, package::kResultOutOfMemory);
    EXPECT_EQ(!log_.entryEvents.empty(), row.entriesBegun);
    EXPECT_EQ(TakeSnapshot(Target()), before) << "the update rolled back whole";

    ASSERT_EQ(Apply(), package::kResultApplied)
        << "with the memory at hand the same update applies";
  }
}

// A delta's result is decoded into scratch space of its size on the installation's disk. When
// that cannot be had, the entry fails before anything of it is written, for what it is: a disk
// without room as a full disk (the system's reason, with the file), no memory or address space as
// a shortage of memory; never as a damaged package. An update then rolls back whole; the test
// mode fails that entry alone. With the space at hand the same package applies.
// The room an update needs counts the scratch space its largest delta decodes into beside the
// result's own place: a disk that holds the result but not both is refused before any write.
TEST_F(DeltaTest, TheRoomNeededCountsTheLargestDeltasScratchSpace) {
  // Larger than the archive's index region, which the room needed counts as well.
  const Bytes archived = SampleBytes(4'000'000, 1);
  const Bytes result = Edited(archived, 4'000'000, 3);
  Install({{"Data/a.dat", archived}}, {}, {});
  WriteDeltaPackage(memory_, PackagePath(), {{"Data/a.dat", archived, result}});
  intoArchive_ = true;
  const auto before = TakeSnapshot(Target());
  memory_.SetFreeSpace(result.size());
  EXPECT_EQ(Apply(), package::kResultNoRoom);
  EXPECT_EQ(TakeSnapshot(Target()), before);
  // The result's place at the archive's end, and its scratch space.
  EXPECT_GE(update_->RoomNeeded(), 2 * result.size());
  memory_.SetFreeSpace(update_->RoomNeeded());
  EXPECT_EQ(Apply(), package::kResultApplied);
}

TEST_F(DeltaTest, ScratchSpaceThatCannotBeHadFailsTheEntryForWhatItIs) {
  namespace calls = testing_support::fault_calls;
  using testing_support::Fault;
  const Bytes archived = SampleBytes(60'000, 1);
  const Bytes plain = SampleBytes(40'000, 2);
  const std::vector<Change> changes = {
      {"Data/new.dat", {}, SampleBytes(3000, 9), /*whole=*/true},
      {"Data/a.dat", archived, Edited(archived, 70'000, 3)},
      {"readme.txt", plain, Edited(plain, 30'000, 4)},
  };
  struct Row {
    const char* why;
    bool update;
    Fault fault;
    int failureResult;  // the first failure's result
    platform::FailureKind kind;
    const char* file;  // the entry at fault
  } rows[] = {
      {"an update, no room on the disk", true, Fault::noSpace, package::kResultEntryFailed,
       platform::FailureKind::noSpace, "Data/a.dat"},
      {"an update, no memory for the mapping", true, Fault::noMemory, package::kResultOutOfMemory,
       platform::FailureKind::noMemory, "Data/a.dat"},
      {"the test mode, no room on the disk", false, Fault::noSpace, package::kResultEntryFailed,
       platform::FailureKind::noSpace, "Data/a.dat"},
      {"the test mode, no memory for the mapping", false, Fault::noMemory,
       package::kResultOutOfMemory, platform::FailureKind::noMemory, "Data/a.dat"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RemoveTree(Target());
    MakeFolders(Target());
    // The test mode takes plain files as bases, and unpacks the archive's entry as one.
    if (row.update) {
      Install({{"Data/a.dat", archived}}, {}, {{"readme.txt", plain}});
    } else {
      Install({}, {}, {{"Data/a.dat", archived}, {"readme.txt", plain}});
    }
    WriteDeltaPackage(memory_, PackagePath(), changes);
    intoArchive_ = row.update;
    const auto before = TakeSnapshot(Target());
    fs_.Plan({1, calls::kMapScratch, row.fault});  // the first delta's

    const int result = Apply();
    EXPECT_TRUE(fs_.Fired());
    const package::RunFailure& failure = update_ ? update_->failure() : unpack_->failure();
    EXPECT_EQ(result, row.update ? row.failureResult : package::kResultEntryFailed);
    EXPECT_EQ(failure.result, row.failureResult);
    EXPECT_EQ(failure.file, row.file);
    EXPECT_EQ(failure.system.kind, row.kind);
    EXPECT_EQ(failure.system.operation, "make scratch space in");
    EXPECT_FALSE(StreamDamaged()) << "the package is sound";
    if (row.update) {
      EXPECT_EQ(TakeSnapshot(Target()), before) << "the update rolled back whole";
    } else {
      EXPECT_EQ(Read("Data/a.dat"), archived) << "the entry that failed left its file as it was";
      EXPECT_EQ(Read("readme.txt"), changes[2].result) << "the other entries were written";
    }

    fs_.PassThrough();
    if (row.update) {
      ASSERT_EQ(Apply(), package::kResultApplied) << "with the space at hand the update applies";
      EXPECT_EQ(StoredBytes(memory_, PatchArchive(), "Data/a.dat"), changes[1].result);
    } else {
      // readme.txt is the new file already, and its delta's base no longer fits.
      WriteWholeFile(InTarget("readme.txt"), plain);
      ASSERT_EQ(Apply(), package::kResultApplied) << "with the space at hand the unpack applies";
      EXPECT_EQ(Read("Data/a.dat"), changes[1].result);
    }
    EXPECT_EQ(Read("readme.txt"), changes[2].result);
  }
}

TEST_F(DeltaTest, AResultNeverTakesItsBasesPlaceInTheArchive) {
  // Results of the same size and smaller would stay where their bases lie under the archive's
  // placement rules; a delta's goes elsewhere, so the journal need not save its base.
  const Bytes same = SampleBytes(120'000, 1);
  const Bytes shrinks = SampleBytes(90'000, 2);
  const std::vector<Change> changes = {{"Data/same.dat", same, Edited(same, 120'000, 3)},
                                       {"Data/shrinks.dat", shrinks, Edited(shrinks, 30'000, 4)}};
  Install({{"Data/same.dat", same}, {"Data/shrinks.dat", shrinks}}, {}, {});
  const std::vector<archive::ArchiveIndexEntry> oldIndex =
      archive_testing::IndexOf(ReadWholeFile(PatchArchive()));
  WriteDeltaPackage(memory_, PackagePath(), changes);

  ASSERT_EQ(Apply(), package::kResultApplied) << update_->wrongBase();
  const std::vector<archive::ArchiveIndexEntry> newIndex =
      archive_testing::IndexOf(ReadWholeFile(PatchArchive()));
  for (const Change& change : changes) {
    SCOPED_TRACE(change.path);
    EXPECT_EQ(StoredBytes(memory_, PatchArchive(), change.path), change.result);
    const auto named = [&](const archive::ArchiveIndexEntry& e) { return e.name == change.path; };
    const auto old = std::find_if(oldIndex.begin(), oldIndex.end(), named);
    const auto now = std::find_if(newIndex.begin(), newIndex.end(), named);
    ASSERT_TRUE(old != oldIndex.end() && now != newIndex.end());
    EXPECT_TRUE(now->offset >= old->offset + old->size || now->offset + now->size <= old->offset)
        << "the result at " << now->offset << " overlaps its base at " << old->offset;
  }
  // A base's range is free once its entry is done: the second result may take the first's.
}

TEST_F(DeltaTest, ABaseReplacedByAnEarlierEntryIsTheOneDecodedAgainst) {
  // The base a delta decodes against is the file as it is when its entry comes. The check keeps
  // the first delta's base in memory, which must not stand in for a file an earlier entry of the
  // package replaced.
  const Bytes installed = SampleBytes(60'000, 1);
  const Bytes replaced = Edited(installed, 60'000, 2);
  const Bytes result = Edited(replaced, 61'000, 3);
  Install({{"Data/a.dat", installed}}, {}, {});
  WriteWholeFile(PackagePath(), Stub());
  {
    platform::File out(memory_);
    ASSERT_TRUE(out.Open(PackagePath(), platform::open_flags::modeWrite));
    out.Seek(0, platform::SeekFrom::end);
    package::PackageWriter writer(out);
    writer.AddBytes("Data/a.dat", replaced.data(), replaced.size());
    // Checked against the installed file, decoded against the one the entry above wrote.
    const Bytes frame = mkpatch::MakeDelta(replaced, result, 3, 1);
    writer.AddDelta("Data/a.dat", frame.data(), frame.size(), static_cast<uint32_t>(result.size()),
                    DeltaRecordOf(installed, result));
    writer.Finish(503, 502);
  }

  ASSERT_EQ(Apply(), package::kResultApplied) << update_->wrongBase();
  EXPECT_EQ(StoredBytes(memory_, PatchArchive(), "Data/a.dat"), result);
}

TEST_F(DeltaTest, AnUnpackTakesPlainFilesAsBasesAndFailsOnlyTheEntryWhoseBaseDiffers) {
  intoArchive_ = false;
  const Bytes base = SampleBytes(40'000, 1);
  const std::vector<Change> changes = {{"Data/a.dat", base, Edited(base, 41'000, 2)},
                                       {"b.dat", base, Edited(base, 30'000, 3)}};
  WriteDeltaPackage(memory_, PackagePath(), changes);
  WriteWholeFile(InTarget("Data/a.dat"), base);
  Bytes other = base;
  other[100] ^= 1;
  WriteWholeFile(InTarget("b.dat"), other);

  EXPECT_EQ(Apply(), package::kResultEntryFailed);
  EXPECT_EQ(Read("Data/a.dat"), changes[0].result);
  EXPECT_EQ(Read("b.dat"), other) << "the entry whose base differs leaves the file as it was";
  for (const std::string& name : Tree(Target()))
    EXPECT_FALSE(name.ends_with(package::kTemporarySuffix)) << name << " left behind";
}

TEST_F(DeltaTest, APackageWithDeltasCarriesItsOwnMagicAndOneWithoutStaysAsBefore) {
  const Bytes base = SampleBytes(10'000, 1);
  WriteDeltaPackage(memory_, PackagePath(), {{"a.dat", base, Edited(base, 10'000, 2)}});
  const Bytes delta = ReadWholeFile(PackagePath());
  // A patcher that knows only whole files checks the footer's magic against kPackageMagic.
  const package::PackageFooter footer =
      package_format::DecodeFooter(delta.data() + delta.size() - package_format::kFooterSize);
  EXPECT_NE(footer.magic, package_format::kPackageMagic)
      << "a patcher without deltas would misapply it";
  EXPECT_EQ(footer.magic, package::kDeltaPackageMagic);
  ASSERT_EQ(package_.LoadDirectory(PackagePath()), package::kResultLoaded);
  EXPECT_TRUE(package_.entries()[0].delta.IsDelta());

  WriteDeltaPackage(memory_, PackagePath(), {{"a.dat", {}, base, /*whole=*/true}});
  const Bytes whole = ReadWholeFile(PackagePath());
  WritePackage(PackagePath(), {{"a.dat", base}});
  EXPECT_EQ(whole, ReadWholeFile(PackagePath())) << "no delta table without delta entries";
}

TEST_F(DeltaTest, DeltaRecordsThisPatcherDoesNotKnowRefuseThePackage) {
  const Bytes base = SampleBytes(10'000, 1);
  WriteDeltaPackage(
      memory_, PackagePath(),
      {{"a.dat", base, Edited(base, 10'000, 2)}, {"b.dat", {}, base, /*whole=*/true}});
  const Bytes good = ReadWholeFile(PackagePath());
  const std::size_t table = good.size() - package_format::kFooterSize -
                            2 * (package_format::kDirectoryRecordSize + package::kDeltaRecordSize);
  ExpectEachChangeRefused(
      good,
      {
          {"an unknown method", table, 2},
          {"a whole entry's record that is not all zero", table + package::kDeltaRecordSize + 4, 1},
          {"a base above the limit", table + 4, package::kMaxDeltaFileSize + 1},
      });
}

}  // namespace
