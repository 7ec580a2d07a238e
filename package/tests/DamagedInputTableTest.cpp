// One table of damaged inputs, packages and patch archives alike, each with the outcome the
// updater must give. Every row is replayed the same way: the directory is loaded, the package
// verified, and the package applied both as plain files (the test mode) and into a patch archive
// (the update), and after each the files are checked for what may and may not have changed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "AllocationProbe.h"
#include "ApplyTestSupport.h"
#include "archive/testing/ArchiveInvariants.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "package/PackageFormat.h"
#include "package/testing/ZlibStreams.h"

namespace {

using namespace package_testing;
using archive_testing::kData;
using archive_testing::MakeArchive;
using testing_support::SampleBytes;
using Strings = std::vector<std::string>;

enum class Outcome {
  // The directory does not load (1001): nothing is read past the footer and nothing is allocated
  // by the count; the package is refused by the check before an update and applies nothing.
  packageRefused,
  // The footer counts no entries (1004): nothing to apply, nothing to refuse.
  emptyDirectory,
  // The damaged entry fails alone: the check before an update refuses the package; applied
  // anyway, the entry leaves the file it would replace as it was and the others go in.
  entryFails,
  // The patch archive's index cannot be trusted: the update opens nothing for writing, sends no
  // event and leaves the archive as it was (1007).
  archiveRefused,
  // The archive opens without the records that cannot count (a partial record, a later
  // duplicate); the update goes in and the index it writes back leaves them out.
  archiveTrimmed,
};

const Bytes& Contents() {
  static const Bytes contents = SampleBytes(200'000, 11);
  return contents;
}

// Entry 0 is the one that rows damage: bound for the archive in an update, a plain file in the
// test mode. Entry 1 is sound.
std::vector<RawEntry> GoodEntries() {
  return {{"Data/a.dat", Deflate(Contents()), uint32_t(Contents().size())},
          {"b.txt", Deflate({'b'}), 1}};
}

// A patch archive holding the notice and two small files; version 8 (see MakeArchive).
std::vector<archive::ArchiveIndexEntry> GoodRecords() {
  return {{"Quillmarks", kData, 54}, {"x", kData + 54, 10}, {"y", kData + 64, 10}};
}

struct Row {
  std::string name;
  Outcome outcome;
  // Spoils the package's entries before they are laid out, or its bytes after.
  std::function<void(std::vector<RawEntry>&)> spoilEntries = nullptr;
  std::function<void(Bytes&)> spoilPackage = nullptr;
  // The patch archive; a sound one when not given.
  std::function<Bytes()> archive = nullptr;
  int loadResult = package::kResultLoaded;
  // archiveTrimmed: the names the index holds after the update, in index order.
  Strings namesAfter = {};
};

// Entry 0's record in a package of two entries.
std::size_t Record0(const Bytes& package) {
  return RecordOffset(package.size(), 2, 0);
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (std::size_t cut = 1; cut <= package_format::kFooterSize; ++cut) {
    rows.push_back({"footer cut short by " + std::to_string(cut) + " bytes",
                    Outcome::packageRefused, nullptr, [cut](Bytes& p) { p.resize(p.size() - cut); },
                    nullptr, package::kResultBadPackage});
  }
  auto count = [](std::function<uint32_t(const Bytes&)> value) {
    return [value](Bytes& p) { PutLE32(p, p.size() - kEntryCountFromEnd, value(p)); };
  };
  rows.push_back({"entry count 0xFFFFFFFF", Outcome::packageRefused, nullptr,
                  count([](const Bytes&) { return 0xFFFFFFFFu; }), nullptr,
                  package::kResultBadPackage});
  rows.push_back({"entry count one past what the file can hold", Outcome::packageRefused, nullptr,
                  count([](const Bytes& p) {
                    return uint32_t((p.size() - package_format::kFooterSize) / 132 + 1);
                  }),
                  nullptr, package::kResultBadPackage});
  // 32537632 x 132 = 2^32 + 128: in 32 bits the directory would look 128 bytes long.
  rows.push_back({"entry count whose directory size wraps around 32 bits", Outcome::packageRefused,
                  nullptr, count([](const Bytes&) { return 32537632u; }), nullptr,
                  package::kResultBadPackage});
  rows.push_back({"a footer alone counting one record", Outcome::packageRefused, nullptr,
                  [](Bytes& p) {
                    p.erase(p.begin(), p.end() - package_format::kFooterSize);
                    PutLE32(p, p.size() - kEntryCountFromEnd, 1);
                  },
                  nullptr, package::kResultBadPackage});
  rows.push_back({"entry count of zero", Outcome::emptyDirectory, nullptr,
                  count([](const Bytes&) { return 0u; }), nullptr, package::kResultEmptyDirectory});

  auto field = [](std::size_t at, std::function<uint32_t(const Bytes&)> value) {
    return [at, value](Bytes& p) { PutLE32(p, Record0(p) + at, value(p)); };
  };
  rows.push_back({"data offset past the end of the file", Outcome::entryFails, nullptr,
                  field(kDataOffsetField, [](const Bytes&) { return 0x7FFFFFF0u; })});
  rows.push_back({"data offset inside the directory", Outcome::entryFails, nullptr,
                  field(kDataOffsetField, [](const Bytes& p) { return uint32_t(Record0(p)); })});
  rows.push_back(
      {"recorded size one byte short: inflates to more", Outcome::entryFails, nullptr,
       field(kUnpackedSizeField, [](const Bytes&) { return uint32_t(Contents().size() - 1); })});
  rows.push_back(
      {"recorded size one byte long: inflates to fewer", Outcome::entryFails, nullptr,
       field(kUnpackedSizeField, [](const Bytes&) { return uint32_t(Contents().size() + 1); })});

  auto stream = [](std::function<void(Bytes&)> spoil) {
    return [spoil](std::vector<RawEntry>& entries) { spoil(entries[0].stream); };
  };
  rows.push_back({"a flipped byte in the stream's body", Outcome::entryFails,
                  stream([](Bytes& s) { s[s.size() / 2] ^= 0x20; })});
  rows.push_back(
      {"scrambled deflate data near the start", Outcome::entryFails, stream([](Bytes& s) {
         s[60] ^= 0xFF;
         s[61] ^= 0x0F;
       })});
  rows.push_back({"a bad zlib header", Outcome::entryFails, stream([](Bytes& s) { s[0] = 0x12; })});
  for (std::size_t k = 0; k < 4; ++k) {
    rows.push_back({"byte " + std::to_string(k) + " of the Adler-32 trailer flipped",
                    Outcome::entryFails, stream([k](Bytes& s) { s[s.size() - 4 + k] ^= 0x01; })});
  }
  rows.push_back({"the stream cut short, the directory behind it", Outcome::entryFails,
                  stream([](Bytes& s) { s.resize(s.size() / 2); })});
  rows.push_back({"the stream's last byte missing", Outcome::entryFails,
                  stream([](Bytes& s) { s.pop_back(); })});

  // Block headers and bodies no deflater writes, each with the size it means to inflate to, so
  // that only the malformed part is wrong: incomplete or over-subscribed codes of each kind, too
  // many codes, invalid symbols, distances too far back, bad stored lengths.
  for (const package_testing::CraftedStream& crafted : package_testing::CraftedStreams()) {
    if (crafted.zlibAccepts) continue;
    rows.push_back({std::string("crafted stream: ") + crafted.name, Outcome::entryFails,
                    [&crafted](std::vector<RawEntry>& entries) {
                      Bytes inflated;
                      entries[0].stream =
                          package_testing::WriteZlibStream(crafted.blocks, &inflated);
                      entries[0].unpackedSize = uint32_t(inflated.size());
                    }});
  }

  auto archive = [](std::vector<archive::ArchiveIndexEntry> records,
                    std::optional<uint32_t> indexSize) {
    return [records, indexSize] { return MakeArchive(records, indexSize); };
  };
  rows.push_back({"index larger than the index region", Outcome::archiveRefused, nullptr, nullptr,
                  archive(GoodRecords(), 0x200080u)});
  rows.push_back({"index size negative", Outcome::archiveRefused, nullptr, nullptr,
                  archive(GoodRecords(), 0x80000000u)});
  rows.push_back({"index size -128", Outcome::archiveRefused, nullptr, nullptr,
                  archive(GoodRecords(), 0xFFFFFF80u)});
  // An index that cannot be read where the header puts it would come out empty, and new files
  // would go over the notice and every earlier file.
  for (const auto& [where, offset] :
       std::vector<std::pair<std::string, uint32_t>>{{"0 (the header)", 0},
                                                     {"past the end of the file", 0x300000},
                                                     {"0xFFFFFFFF", 0xFFFFFFFFu}}) {
    rows.push_back(
        {"index offset " + where, Outcome::archiveRefused, nullptr, nullptr, [offset = offset] {
           Bytes bytes = MakeArchive(GoodRecords());
           PutLE32(bytes, 12, offset);
           return bytes;
         }});
  }
  rows.push_back(
      {"overlapping records", Outcome::archiveRefused, nullptr, nullptr,
       archive({{"Quillmarks", kData, 54}, {"x", kData + 54, 300}, {"y", kData + 100, 20}},
               std::nullopt)});
  rows.push_back({"a record overlapping the one before by one byte", Outcome::archiveRefused,
                  nullptr, nullptr,
                  archive({{"Quillmarks", kData, 54}, {"x", kData + 53, 10}}, std::nullopt)});
  rows.push_back({"index size not a multiple of 128", Outcome::archiveTrimmed, nullptr, nullptr,
                  archive(GoodRecords(), 2 * 128 + 50), package::kResultLoaded,
                  Strings{"Quillmarks", "x", "Data/a.dat"}});
  rows.push_back({"duplicate records, the second in other letter case", Outcome::archiveTrimmed,
                  nullptr, nullptr,
                  archive({{"Quillmarks", kData, 54}, {"x", kData + 54, 10}, {"X", kData + 64, 10}},
                          std::nullopt),
                  package::kResultLoaded, Strings{"Quillmarks", "x", "Data/a.dat"}});
  rows.push_back({"duplicate records at the same place", Outcome::archiveTrimmed, nullptr, nullptr,
                  archive({{"Quillmarks", kData, 54}, {"x", kData + 54, 10}, {"x", kData + 54, 10}},
                          std::nullopt),
                  package::kResultLoaded, Strings{"Quillmarks", "x", "Data/a.dat"}});
  return rows;
}

class DamagedInputTable : public ApplyFixture {
 protected:
  std::string DiskTarget() const { return scratch_ / "plain/"; }
  std::string ArchivePath() const { return Target() + "Data/Patch0.qlp"; }

  // Lays out the row's package and archive afresh, with an earlier Data/a.dat on disk.
  void Prepare(const Row& row) {
    std::vector<RawEntry> entries = GoodEntries();
    if (row.spoilEntries) row.spoilEntries(entries);
    package = LayOutPackage(Stub(), entries);
    if (row.spoilPackage) row.spoilPackage(package);
    WriteWholeFile(PackagePath(), package);
    RemoveTree(Target());
    RemoveTree(DiskTarget());
    WriteWholeFile(DiskTarget() + "Data/a.dat", kOld);
    archive = row.archive ? row.archive() : MakeArchive(GoodRecords());
    WriteWholeFile(ArchivePath(), archive);
    fs_.written.clear();
  }

  int ApplyAs(bool intoArchive, const std::string& target) {
    log_ = {};
    intoArchive_ = intoArchive;
    if (!intoArchive) return ApplyPackage(package_, target, false, &EventLog::Record, &log_);
    update_.emplace(package_, package::InstallationUpdate::VersionCheck::none);
    return update_->Apply(target, &EventLog::Record, &log_);
  }

  void CheckLoad(const Row& row) {
    fs_.bytesRead = 0;
    fs_.opened.clear();  // keeps its room: the list's own growth is no allocation of the load's
    std::size_t largest;
    {
      AllocationProbe probe;
      EXPECT_EQ(package_.LoadDirectory(PackagePath()), row.loadResult);
      largest = probe.Largest();
    }
    if (row.loadResult == package::kResultLoaded) {
      EXPECT_EQ(package_.entries().size(), 2u);
      return;
    }
    EXPECT_TRUE(package_.entries().empty());
    ASSERT_GE(package.size(), package_format::kFooterSize);
    EXPECT_EQ(package_.footer(), package_format::DecodeFooter(package.data() + package.size() -
                                                              package_format::kFooterSize))
        << "the footer keeps the bytes read";
    // The stub's 64-byte "MZ" header (in a file long enough to hold one) tells whether the patch
    // is a signed PE image; its offset of the PE header leads outside the file, so nothing more
    // of the headers is read.
    const std::size_t header = package.size() >= 64 ? 64 : 0;
    EXPECT_EQ(fs_.bytesRead, header + package_format::kFooterSize)
        << "only the MZ header and the footer are read";
    EXPECT_LT(largest, 4096u) << "an allocation was sized by the footer";
  }

  void CheckOnDisk(const Row& row) {
    const int result = ApplyAs(false, DiskTarget());
    const Strings untouched = {"Data/", "Data/a.dat"};
    switch (row.outcome) {
      case Outcome::packageRefused:
      case Outcome::emptyDirectory:
        EXPECT_EQ(result, package::kResultApplied)
            << "nothing to apply is no failure in the test mode";
        EXPECT_EQ(log_.total, 0u);
        EXPECT_EQ(Tree(DiskTarget()), untouched);
        break;
      case Outcome::entryFails: {
        EXPECT_EQ(result, package::kResultEntryFailed);
        EXPECT_EQ(log_.entryEvents,
                  (Strings{"begin Data/a.dat", "begin /b.txt", "applied /b.txt"}));
        EXPECT_EQ(Tree(DiskTarget()), (Strings{"Data/", "Data/a.dat", "b.txt"}));
        // Without an earlier file the failed entry leaves no file at all (its folder stays).
        const std::string fresh = scratch_ / "fresh/";
        MakeFolders(fresh);
        EXPECT_EQ(ApplyAs(false, fresh), package::kResultEntryFailed);
        EXPECT_EQ(Tree(fresh), (Strings{"Data/", "b.txt"}));
        RemoveTree(fresh);
        break;
      }
      case Outcome::archiveRefused:
      case Outcome::archiveTrimmed:
        EXPECT_EQ(result, package::kResultApplied);
        EXPECT_EQ(ReadWholeFile(DiskTarget() + "Data/a.dat"), Contents());
        return;
    }
    EXPECT_EQ(ReadWholeFile(DiskTarget() + "Data/a.dat"), kOld) << "the earlier file changed";
  }

  void CheckIntoArchive(const Row& row) {
    fs_.written.clear();
    const int result = ApplyAs(true, Target());
    const Bytes after = ReadWholeFile(ArchivePath());
    const uint32_t versionBefore = archive_testing::HeaderOf(archive).version;
    const uint32_t versionAfter = archive_testing::HeaderOf(after).version;
    switch (row.outcome) {
      case Outcome::packageRefused:
        EXPECT_NE(result, package::kResultApplied) << "a package without a directory is no update";
        EXPECT_EQ(update_->failure().what, "the directory of the patch cannot be read");
        EXPECT_EQ(log_.total, 0u);
        EXPECT_TRUE(after == archive) << "the archive changed";
        break;
      case Outcome::emptyDirectory:
        EXPECT_EQ(result, package::kResultApplied);
        EXPECT_EQ(log_.total, 0u);
        EXPECT_EQ(archive_testing::ArchiveFileProblem(after), "");
        break;
      case Outcome::entryFails:
        // The damaged entry is the update's first: the walk stops there and nothing stays.
        EXPECT_EQ(result, package::kResultBadPackage) << "a damaged package is named as such";
        EXPECT_EQ(update_->failure().file, "Data/a.dat");
        EXPECT_TRUE(update_->failure().what.starts_with("the stream of Data/a.dat is damaged"))
            << update_->failure().what;
        EXPECT_EQ(log_.entryEvents, Strings{"begin Data/a.dat"});
        EXPECT_EQ(versionAfter, versionBefore) << "a failed update was recorded as done";
        EXPECT_TRUE(after == archive) << "the failed update changed the archive";
        EXPECT_EQ(Tree(Target()), (Strings{"Data/", "Data/Patch0.qlp"}))
            << "the failed update left a plain file";
        break;
      case Outcome::archiveRefused:
        EXPECT_EQ(result, package::kResultArchiveUnavailable);
        EXPECT_EQ(update_->failure().refusal, archive::OpenRefusal::damaged);
        EXPECT_NE(update_->failure().what.find("Data/Patch0.qlp is damaged: "), std::string::npos)
            << update_->failure().what;
        EXPECT_EQ(log_.total, 0u);
        EXPECT_TRUE(after == archive) << "the archive changed";
        EXPECT_TRUE(fs_.written.empty()) << "wrote " << *fs_.written.begin();
        EXPECT_EQ(Tree(Target()), (Strings{"Data/", "Data/Patch0.qlp"}));
        break;
      case Outcome::archiveTrimmed: {
        EXPECT_EQ(result, package::kResultApplied);
        EXPECT_EQ(versionAfter, 503u);
        EXPECT_EQ(archive_testing::ArchiveFileProblem(after), "");
        EXPECT_EQ(archive_testing::StoredFile(after, "Data/a.dat"), Contents());
        Strings names;
        for (const archive::ArchiveIndexEntry& r : archive_testing::IndexOf(after))
          names.push_back(r.name);
        EXPECT_EQ(names, row.namesAfter);
        EXPECT_EQ(archive_testing::StoredFile(after, "x"),
                  archive_testing::StoredFile(archive, "x"));
        break;
      }
    }
  }

  const Bytes kOld = {'o', 'l', 'd'};
  Bytes package;
  Bytes archive;
};

TEST_F(DamagedInputTable, EachDamagedInputHasItsOutcome) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    Prepare(row);
    CheckLoad(row);
    const bool passes =
        row.outcome != Outcome::packageRefused && row.outcome != Outcome::entryFails;
    EXPECT_EQ(package_.Verify(), passes) << "the check before an update";
    CheckOnDisk(row);
    CheckIntoArchive(row);
    EXPECT_TRUE(ReadWholeFile(PackagePath()) == package) << "the package changed";
    EXPECT_EQ(fs_.written.count(PackagePath()), 0u) << "the package was written";
  }
}

}  // namespace
