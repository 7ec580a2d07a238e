// Packages made from several releases: each file's alternatives (a delta per older content, a
// whole fallback) resolved against the installed file, files removed with the commit, and the
// room an update needs checked before it writes anything. Installations at 500, 501 and 502 all
// end at exactly the bytes of 503.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ApplyTestSupport.h"
#include "DeltaFixture.h"
#include "package/PackageFormat.h"
#include "package/delta/Sha256.h"

namespace {

using namespace package_testing;
using testing_support::SampleBytes;

// The releases of a small game. Data/big.dat and readme.txt change in every release (readme.txt
// is the same in 501 and 502); Data/some.dat changes only in 502; Docs/old.txt comes in 501 and
// goes in 503; Data/gone.dat and Data/shared.dat go in 503, and the base archive holds
// Data/shared.dat too.
struct Releases {
  // Contents by release number, 500 to 503.
  std::map<uint32_t, Bytes> big, readme, some;
  Bytes oldText = SampleBytes(3000, 50);
  Bytes gone = SampleBytes(9000, 51);
  Bytes shared = SampleBytes(7000, 52);
  // As long as `shared` but with other bytes, so only a comparison of contents tells which archive
  // a read came from.
  Bytes sharedInBase = SampleBytes(7000, 53);
  Bytes added = SampleBytes(5000, 54);

  Releases() {
    big[500] = SampleBytes(200'000, 1);
    readme[500] = SampleBytes(30'000, 2);
    some[500] = SampleBytes(80'000, 3);
    // Each release is made from the one before, so the loop has to run upwards, and neighbouring
    // releases stay similar enough for a delta to make sense.
    for (uint32_t v = 501; v <= 503; ++v) {
      // The sizes asked for are 205'000, 210'000 and 215'000, so big.dat grows with each release
      // and no two releases share its content.
      big[v] = Edited(big[v - 1], 200'000 + 5'000 * (v - 500), v);
      // 502 repeats 501, which leaves two distinct older contents, those of 500 and 501.
      readme[v] = v == 502 ? readme[501] : Edited(readme[v - 1], 31'000, v + 10);
      // 501 repeats 500 and 503 repeats 502, so the only older content that differs from 503 is
      // the one 500 and 501 share.
      some[v] = v == 502 ? Edited(some[501], 80'000, 20) : some[v - 1];
    }
  }

  // The patch from 500, 501 and 502 to 503, as the maker of such patches packs it: one delta per
  // distinct older content, the removals; with `fallback` a whole copy behind each file's deltas.
  std::vector<ReleaseRecord> Patch(bool fallback = false) const {
    std::vector<ReleaseRecord> records = {Delta("Data/big.dat", big.at(500), big.at(503)),
                                          Delta("Data/big.dat", big.at(501), big.at(503)),
                                          Delta("Data/big.dat", big.at(502), big.at(503))};
    // Has to come directly behind the deltas of its file: a fallback ahead of a delta makes the
    // whole package refused.
    if (fallback) records.push_back(Fallback("Data/big.dat", big.at(503)));
    records.push_back(Delta("readme.txt", readme.at(500), readme.at(503)));
    // Serves 502 as well, whose readme.txt is the same.
    records.push_back(Delta("readme.txt", readme.at(501), readme.at(503)));
    if (fallback) records.push_back(Fallback("readme.txt", readme.at(503)));
    // One delta covers 500 and 501, and 502 already holds the new bytes. This file gets no
    // fallback even when `fallback` is set.
    records.push_back(Delta("Data/some.dat", some.at(501), some.at(503)));
    records.push_back(Whole("Data/new.dat", added));
    records.push_back(Removal("Docs/old.txt"));
    records.push_back(Removal("Data/gone.dat"));
    records.push_back(Removal("Data/shared.dat"));
    return records;
  }
};

class ReleasePackageTest : public DeltaTest {
 protected:
  // The installation of release `version` of `releases`.
  void InstallRelease(const Releases& releases, uint32_t version) {
    // Files on disk, as opposed to the archive contents passed to Install below.
    // Docs/keep/kept.txt is in no patch and shows whether Docs/ survives the removal of its
    // neighbour.
    std::map<std::string, Bytes> plain = {{"readme.txt", releases.readme.at(version)},
                                          {"Docs/keep/kept.txt", SampleBytes(100, 60)}};
    // At 500 the file does not exist yet, so the patch's removal of it finds nothing and must
    // still succeed.
    if (version >= 501) plain["Docs/old.txt"] = releases.oldText;
    // The first list fills the patch archive and the second the base archive, where
    // Data/shared.dat lies with different bytes.
    Install({{"Data/big.dat", releases.big.at(version)},
             {"Data/some.dat", releases.some.at(version)},
             {"Data/gone.dat", releases.gone},
             {"Data/shared.dat", releases.shared}},
            {{"Data/shared.dat", releases.sharedInBase}}, plain);
  }

  // The magic can be overridden so that a test can put release records behind the footer of
  // another kind of package.
  void WriteRelease(const std::vector<ReleaseRecord>& records,
                    uint32_t magic = package::kReleasePackageMagic) {
    WriteWholeFile(PackagePath(), ReleasePackageBytes(records, Stub(), magic));
  }
};

TEST_F(ReleasePackageTest, EveryReleaseOfTheRangeEndsAtExactlyTheNewBytes) {
  const Releases releases;
  for (const uint32_t version : {500u, 501u, 502u}) {
    SCOPED_TRACE("installed " + std::to_string(version));
    // The previous round removed the whole tree, so the folders are made again for each version.
    MakeFolders(Target());
    InstallRelease(releases, version);
    WriteRelease(releases.Patch());

    ASSERT_EQ(Apply(), package::kResultApplied) << update_->wrongBase();
    EXPECT_EQ(StoredBytes(memory_, PatchArchive(), "Data/big.dat"), releases.big.at(503));
    EXPECT_EQ(StoredBytes(memory_, PatchArchive(), "Data/some.dat"), releases.some.at(503));
    EXPECT_EQ(StoredBytes(memory_, PatchArchive(), "Data/new.dat"), releases.added);
    EXPECT_EQ(Read("readme.txt"), releases.readme.at(503));
    // Gone altogether, because no other archive holds this name, unlike Data/shared.dat below.
    EXPECT_EQ(StoredBytes(memory_, PatchArchive(), "Data/gone.dat"), std::nullopt);
    EXPECT_EQ(StoredBytes(memory_, PatchArchive(), "Data/shared.dat"), releases.shared)
        << "the base archive holds the name: without the record its older bytes would count";
    // A removal that could not be carried out is reported by name, though the update as a whole
    // counts as applied.
    EXPECT_EQ(update_->KeptRecords(), std::vector<std::string>{"Data/shared.dat"});
    const std::vector<std::string> tree = Tree(Target());
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Docs/old.txt"), 0);
    // Docs/ still holds this file, so the folder has to stay.
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Docs/keep/kept.txt"), 1);
    for (const std::string& name : tree)
      EXPECT_FALSE(name.ends_with(package::kTemporarySuffix) || name.ends_with(".journal")) << name;
    // The 502 installation's Data/some.dat is the new one already: no delta of it applies, and
    // it is left alone.
    const std::vector<std::string>& events = log_.entryEvents;
    EXPECT_EQ(std::count(events.begin(), events.end(), "begin Data/some.dat"),
              version == 502 ? 0 : 1);
    // Both the tree and the log are cleared, or the next version would start from an updated
    // installation and count this round's events again.
    RemoveTree(Target());
    log_ = {};
  }
}

TEST_F(ReleasePackageTest, ARemovalEmptiesItsFolderAndTheFolderGoes) {
  const Releases releases;
  InstallRelease(releases, 502);
  // Replaces the contents written by InstallRelease. A removal names no hash or size, so a file
  // with other bytes is removed all the same.
  WriteWholeFile(InTarget("Docs/keep/kept.txt"), SampleBytes(10, 1));
  WriteRelease(
      {Removal("Docs/old.txt"), Removal("Docs/keep/kept.txt"), Removal("Docs/never-there.txt")});
  ASSERT_EQ(Apply(), package::kResultApplied);
  const std::vector<std::string> tree = Tree(Target());
  // The prefix catches the folders themselves as well as anything in them. Docs/keep/ has to go
  // before Docs/ can be empty.
  EXPECT_EQ(std::count_if(tree.begin(), tree.end(),
                          [](const std::string& name) { return name.starts_with("Docs"); }),
            0)
      << "Docs/keep/ and Docs/ were emptied by the update";
  EXPECT_EQ(std::count(tree.begin(), tree.end(), "readme.txt"), 1);
}

TEST_F(ReleasePackageTest, AFileNoDeltaServesIsRefusedByNameWithoutTheFallbackAndHealedWithIt) {
  const Releases releases;
  InstallRelease(releases, 501);
  Bytes modified = releases.readme.at(501);
  // Flipping one bit keeps the length, so only the hash of the contents can tell that neither
  // delta fits.
  modified[10] ^= 0x20;  // the player's own edit
  WriteWholeFile(InTarget("readme.txt"), modified);
  const testing_support::Snapshot before = TakeSnapshot(Target());

  WriteRelease(releases.Patch());
  // Data/big.dat has a fitting delta and comes earlier in the package, yet it is not updated
  // either: all files are resolved before the first one is written.
  EXPECT_EQ(Apply(), package::kResultWrongBase);
  EXPECT_EQ(update_->wrongBaseFile(), "readme.txt");
  EXPECT_EQ(TakeSnapshot(Target()), before) << "refused before the first write";
  EXPECT_TRUE(log_.entryEvents.empty());

  WriteRelease(releases.Patch(/*fallback=*/true));
  // The same edited installation now passes, since the fallback needs no particular base. The
  // player's edit is replaced by the new file.
  ASSERT_EQ(Apply(), package::kResultApplied) << update_->wrongBase();
  EXPECT_EQ(Read("readme.txt"), releases.readme.at(503));
  EXPECT_EQ(StoredBytes(memory_, PatchArchive(), "Data/big.dat"), releases.big.at(503));
}

TEST_F(ReleasePackageTest, AlternativesThatDoNotHoldTogetherRefuseThePackage) {
  const Bytes a = SampleBytes(4000, 1), b = SampleBytes(4000, 2);
  const Bytes r = SampleBytes(4100, 3), other = SampleBytes(4100, 4);
  struct Row {
    const char* why;
    std::vector<ReleaseRecord> records;
    // The last two rows hold records that are fine in themselves and are refused only because a
    // delta package may not carry them.
    uint32_t magic = package::kReleasePackageMagic;
  } rows[] = {
      {"two results for one file", {Delta("x.dat", a, r), Delta("x.dat", b, other)}},
      {"the fallback before a delta", {Fallback("x.dat", r), Delta("x.dat", a, r)}},
      {"two fallbacks", {Delta("x.dat", a, r), Fallback("x.dat", r), Fallback("x.dat", r)}},
      {"one base twice", {Delta("x.dat", a, r), Delta("x.dat", a, r)}},
      {"a fallback in a delta package", {Fallback("x.dat", r)}, package::kDeltaPackageMagic},
      {"a removal in a delta package", {Removal("x.dat")}, package::kDeltaPackageMagic},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    WriteRelease(row.records, row.magic);
    EXPECT_EQ(package_.LoadDirectory(PackagePath()), package::kResultBadPackage);
    // A refused directory leaves no entries behind, including those read before the faulty one.
    EXPECT_TRUE(package_.entries().empty());
  }
  // Alternatives of one name that are not next to each other are two files' worth, each
  // resolved on its own: allowed.
  WriteRelease({Delta("x.dat", a, r), Whole("y.dat", a), Delta("x.dat", b, r)});
  EXPECT_EQ(package_.LoadDirectory(PackagePath()), package::kResultLoaded);
}

TEST_F(ReleasePackageTest, RecordsThatLieAboutAStreamOrABaseRefuseThePackage) {
  const Bytes r = SampleBytes(4100, 3);
  WriteRelease({Fallback("x.dat", r), Removal("y.dat")});
  const Bytes good = ReadWholeFile(PackagePath());
  // Counted back from the end: the footer, then two directory records, and before those two method
  // records, where the table starts. Record 0 is the fallback and record 1 the removal.
  const std::size_t table = good.size() - package_format::kFooterSize -
                            2 * (package_format::kDirectoryRecordSize + package::kDeltaRecordSize);
  // The removal's directory record, whose size and offset fields are changed below. Its method
  // record lies at table + kDeltaRecordSize.
  const std::size_t removal = RecordOffset(good.size(), 2, 1);
  // Each row is a name, an offset and the value put there, applied to the good package one at a
  // time. Within a method record the method is at 0, the base's size at 4, its hash at 8 and, 32
  // bytes on, the result's hash at 40.
  ExpectEachChangeRefused(
      good, {
                {"a fallback naming a base's size", table + 4, 100},
                {"a fallback naming a base's hash", table + 8, 1},
                {"a removal with a result hash", table + package::kDeltaRecordSize + 40, 1},
                {"a removal with a stream", removal + kPackedSizeField, 10},
                {"a removal with a size", removal + kUnpackedSizeField, 10},
                {"a removal with an offset", removal + kDataOffsetField, 10},
                {"a method no patcher knows", table, 4},
            });
}

TEST_F(ReleasePackageTest, RemovalsAreHeldToTheRulesOfTheFilesAPackageWrites) {
  const Bytes r = SampleBytes(100, 3);
  struct Row {
    const char* why;
    // Names are compared as Windows resolves them, without regard to case and with trailing dots
    // dropped: "docs/A.TXT." meets "Docs/a.txt", and "DATA./Patch0.qlp" meets the patch archive.
    // The last two rows clash by position in the tree, where one path needs a folder and the other
    // a file of the same name.
    std::vector<ReleaseRecord> records;
  } rows[] = {
      {"outside the installation", {Whole("a.txt", r), Removal("../a.txt")}},
      {"a drive", {Whole("a.txt", r), Removal("C:/a.txt")}},
      {"a device", {Whole("a.txt", r), Removal("Docs/NUL.txt")}},
      {"the patch archive as Windows reads it", {Whole("a.txt", r), Removal("DATA./Patch0.qlp")}},
      {"a staging name", {Whole("a.txt", r), Removal("b.txt.updating")}},
      {"a file it writes too", {Whole("Docs/a.txt", r), Removal("docs/A.TXT.")}},
      {"an archive record it writes too", {Whole("Data/a.dat", r), Removal("Data/A.DAT")}},
      {"no file name", {Removal("Docs/")}},
      {"a file where it writes below a folder of that name",
       {Whole("Docs/x/y.txt", r), Removal("docs/X")}},
      {"a file below a folder where it writes a file of that name",
       {Whole("Docs/x", r), Removal("Docs/X./y.txt")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    WriteRelease(row.records);
    EXPECT_FALSE(package_.VerifyEntries());
  }
  // The counterpart that must pass: removing a neighbour of a written file, and an archive record
  // nobody writes, so the refusals above are not owed to removals as such.
  WriteRelease({Whole("Docs/a.txt", r), Removal("Docs/b.txt"), Removal("Data/b.dat")});
  EXPECT_TRUE(package_.VerifyEntries());
  EXPECT_TRUE(package_.Verify());
}

TEST_F(ReleasePackageTest, TheTestModeResolvesAgainstItsFolderAndListsRemovalsWithoutRemoving) {
  // Entries become plain files below the target folder, Data/ names included, so the bases are
  // looked up there and not in an archive.
  intoArchive_ = false;
  const Releases releases;
  WriteWholeFile(InTarget("readme.txt"), releases.readme.at(500));
  WriteWholeFile(InTarget("Docs/old.txt"), releases.oldText);
  // The patch's only delta for this file was made from 501, whose contents are the same as these.
  WriteWholeFile(InTarget("Data/some.dat"), releases.some.at(500));
  WriteRelease(releases.Patch(/*fallback=*/true));

  ASSERT_EQ(Apply(), package::kResultApplied);
  EXPECT_EQ(Read("readme.txt"), releases.readme.at(503)) << "the delta from 500's readme";
  EXPECT_EQ(Read("Data/big.dat"), releases.big.at(503)) << "no base here: the fallback";
  EXPECT_EQ(Read("Data/some.dat"), releases.some.at(503));
  EXPECT_EQ(Read("Docs/old.txt"), releases.oldText) << "an unpack removes nothing";
  std::vector<std::string> removals;
  for (const package::PackageEntry& removal : Removals())
    removals.push_back(removal.Path());
  // Listed in package order, whether or not the file exists here: only Docs/old.txt does.
  EXPECT_EQ(removals,
            (std::vector<std::string>{"Docs/old.txt", "Data/gone.dat", "Data/shared.dat"}));
  // Without a fallback, a file no delta serves fails alone.
  WriteRelease({Delta("c.txt", SampleBytes(100, 1), SampleBytes(120, 2)), Whole("d.txt", {})});
  // c.txt has no base in the folder, so its delta cannot be used. The result reports that failure,
  // while d.txt behind it is still written.
  EXPECT_EQ(Apply(), package::kResultEntryFailed);
  EXPECT_EQ(Read("d.txt"), Bytes{});
}

TEST_F(ReleasePackageTest, AnUpdateTheDiskCannotHoldIsRefusedWithBothFiguresAndChangesNothing) {
  const Releases releases;
  InstallRelease(releases, 501);
  WriteRelease(releases.Patch());
  const testing_support::Snapshot before = TakeSnapshot(Target());

  // Less than the new Data/big.dat alone takes, so the update cannot fit however the rest is
  // counted.
  memory_.SetFreeSpace(100'000);
  EXPECT_EQ(Apply(), package::kResultNoRoom);
  EXPECT_EQ(TakeSnapshot(Target()), before) << "no journal, no staged file, no folder";
  EXPECT_TRUE(log_.entryEvents.empty());
  EXPECT_EQ(update_->RoomFree(), 100'000u);
  // Both staged plain files and what the archive grows by count: at least the new big.dat's end
  // behind the archive and the staged readme.txt.
  EXPECT_GT(update_->RoomNeeded(), releases.big.at(503).size() + releases.readme.at(503).size());

  // The refused run changed nothing, so its figure still holds for the second one. Giving exactly
  // that much checks the boundary: needed equal to free has to pass.
  memory_.SetFreeSpace(update_->RoomNeeded());
  EXPECT_EQ(Apply(), package::kResultApplied) << "exactly the room it needs is enough";
}

}  // namespace
