// Entries inflated side by side tell the same story as one at a time: the same events in the same
// order (progress included), the same files (in an update, the same archive byte for byte), the
// same result. A failing file system leaves no half-made file behind in an unpack, and in an
// update an installation that is, once recovered, either as it was or wholly updated, whichever
// lane met the failure.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive/ResourceArchive.h"
#include "archive/journal/ArchiveJournal.h"
#include "package/InstallationUpdate.h"
#include "package/PackageUnpack.h"
#include "package/PackageWriter.h"
#include "package/PatchPackage.h"
#include "package/delta/DeltaEncoder.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/SerializedFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using package_testing::Bytes;
using package_testing::Deflate;
using package_testing::FileSpec;
using package_testing::RawEntry;
using testing_support::SampleBytes;

// Every event in the order sent: "begin PATH", "% N", "applied PATH".
void Record(int32_t event, const void* item, void* context) {
  auto& events = *static_cast<std::vector<std::string>*>(context);
  if (event == package::kEventProgress) {
    events.push_back("% " + std::to_string(*static_cast<const uint32_t*>(item)));
  } else {
    const auto& entry = *static_cast<const package::PackageEntry*>(item);
    events.push_back((event == package::kEventEntryBegins ? "begin " : "applied ") + entry.folder +
                     "/" + entry.fileName);
  }
}

struct Outcome {
  int result = 0;
  bool streamDamaged = false;
  std::vector<std::string> events;
  std::map<std::string, Bytes> files;
};

// Side by side tells the story of one at a time: result, events (progress included) and files.
void ExpectTheSameStory(const Outcome& side, const Outcome& alone) {
  EXPECT_EQ(side.result, alone.result);
  EXPECT_EQ(side.streamDamaged, alone.streamDamaged);
  EXPECT_EQ(side.events, alone.events);
  EXPECT_TRUE(side.files == alone.files) << "other files or archive bytes than one at a time";
}

// Takes calls from several threads at once, one at a time, and answers as the Windows build's file
// system does when `roundTrips`: each call a round trip, so that the lanes open the plain files.
class SharedFiles final : public testing_support::SerializedFileSystem {
 public:
  SharedFiles(platform::FileSystem& base, bool roundTrips)
      : SerializedFileSystem(base), roundTrips_(roundTrips) {}
  bool CallsAreRoundTrips() override { return roundTrips_; }

 private:
  const bool roundTrips_;
};

// Unpacks `package` into an empty folder with `lanes` lanes. Every call reaches the file system
// through one that takes them from several threads at once.
Outcome Unpack(const Bytes& package, int lanes, bool roundTrips = false) {
  testing_support::MemoryFileSystem memory;
  SharedFiles files(memory, roundTrips);
  memory.WriteWholeFile("/patch.exe", package);
  package::PatchPackage patch(files, "/patch.exe");
  package::PackageUnpack unpack(patch);
  unpack.SetLanes(lanes);
  Outcome outcome;
  outcome.result = unpack.Apply("/out/", &Record, &outcome.events);
  outcome.streamDamaged = unpack.StreamDamaged();
  outcome.files = memory.FilesBelow("/out");
  return outcome;
}

TEST(UnpackLanes, SideBySideTellsTheStoryOfOneAtATime) {
  const Bytes large = SampleBytes(std::size_t{5} << 20, 1);
  std::vector<FileSpec> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(
        {"Folder" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat",
         SampleBytes(static_cast<std::size_t>(100 + i * 997), static_cast<uint32_t>(i))});
    if (i == 13) many.push_back({"Big/large.bin", large});
  }
  Bytes damaged = Deflate(SampleBytes(900, 5));
  damaged[damaged.size() / 2] ^= 0x55;
  const Bytes good = Deflate(SampleBytes(700, 6));
  const Bytes largeStream = Deflate(large, 1);

  const struct {
    const char* name;
    Bytes package;
  } rows[] = {
      {"many files in folders, one large", package_testing::PackageBytes(many, {})},
      {"damaged streams among sound ones",
       package_testing::LayOutPackage(
           {}, {{"a.txt", good, 700},
                {"Data/bad.dat", damaged, 900},
                {"big.bin", largeStream, static_cast<uint32_t>(large.size())},
                {"b.txt", good, 700},
                {"short.txt", good, 699},
                {"c/d.txt", good, 700}})},
      // The later one lands last, also where only the letter case tells them apart.
      {"a name met again",
       package_testing::PackageBytes(std::vector<FileSpec>{{"Docs/a.txt", SampleBytes(3000, 7)},
                                                           {"x.txt", SampleBytes(10, 8)},
                                                           {"Docs/a.txt", SampleBytes(20, 9)},
                                                           {"docs/A.TXT", SampleBytes(30, 10)},
                                                           {"y.txt", SampleBytes(40, 11)}},
                                     {})},
      // Refused by the lane that opens its file: a folder of an earlier entry has the name.
      {"a file where a folder is",
       package_testing::LayOutPackage(
           {}, {{"x/y.txt", good, 700}, {"x", good, 700}, {"b.txt", good, 700}})},
      {"names that cannot land", package_testing::LayOutPackage({}, {{"a.txt", good, 700},
                                                                     {"../up.txt", good, 700},
                                                                     {"Sound/AUX.wav", good, 700},
                                                                     {"b.txt", good, 700}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome alone = Unpack(row.package, 1);
    for (const int lanes : {2, 3, 8}) {
      for (const bool roundTrips : {false, true}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes, opened " +
                     (roundTrips ? "on the lanes" : "in order"));
        ExpectTheSameStory(Unpack(row.package, lanes, roundTrips), alone);
      }
    }
  }
}

// A file system that fails at some call, wherever a lane or the walk meets it: the unpack throws
// or reports failed entries, and no staging file stays.
TEST(UnpackLanes, AFailingFileSystemLeavesNoHalfMadeFile) {
  std::vector<FileSpec> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back({"F" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat",
                     SampleBytes(static_cast<std::size_t>(20000 + i * 50000), uint32_t(i))});
  }
  const Bytes package = package_testing::PackageBytes(files, {});
  int threw = 0;
  for (int failAt = 1; failAt < 400; failAt += 3) {
    SCOPED_TRACE("call " + std::to_string(failAt));
    testing_support::MemoryFileSystem memory;
    testing_support::FaultInjectionFileSystem faults(memory);
    SharedFiles shared(faults, /*roundTrips=*/failAt % 2 == 0);
    memory.WriteWholeFile("/patch.exe", package);
    faults.Plan({failAt});
    package::PatchPackage patch(shared, "/patch.exe");
    package::PackageUnpack unpack(patch);
    unpack.SetLanes(3);
    std::vector<std::string> events;
    try {
      unpack.Apply("/out/", &Record, &events);
    } catch (const platform::FileError&) {
      ++threw;
    }
    if (!memory.Exists("/out")) continue;
    for (const std::string& name : memory.Tree("/out")) {
      EXPECT_EQ(name.find(".updating"), std::string::npos) << name;
    }
  }
  EXPECT_GT(threw, 0) << "no failure reached a lane";
}

// An installation at data version 502 below /game/: `inPatch` in its patch archive, `plain` as
// plain files, an empty base archive, and `package` as /game/patch.exe.
void Install(testing_support::MemoryFileSystem& memory, const Bytes& package,
             const std::map<std::string, Bytes>& inPatch,
             const std::map<std::string, Bytes>& plain) {
  memory.MakeFolder("/game");
  memory.MakeFolder("/game/Data");
  for (const char* archivePath : {"/game/Data/Data.qlp", "/game/Data/Patch0.qlp"}) {
    archive::ResourceArchive archive(memory);
    ASSERT_TRUE(archive.CreateEmpty(archivePath, 502));
    if (std::string(archivePath) == "/game/Data/Data.qlp") continue;
    ASSERT_TRUE(archive.OpenForUpdate(archivePath, archive::Journaling::unjournaled));
    for (const auto& [name, bytes] : inPatch) {
      ASSERT_TRUE(archive.PlaceFile(name, static_cast<int32_t>(bytes.size())));
      archive.Write(bytes.data(), bytes.size());
    }
    ASSERT_TRUE(archive.CommitIndex());
    archive.Close();
  }
  for (const auto& [name, bytes] : plain)
    memory.WriteWholeFile("/game/" + name, bytes);
  memory.WriteWholeFile("/game/patch.exe", package);
}

// The update of such an installation by `package` with `lanes` lanes, as the dialog runs it.
Outcome Update(const Bytes& package, const std::map<std::string, Bytes>& inPatch,
               const std::map<std::string, Bytes>& plain, int lanes, bool roundTrips = false) {
  testing_support::MemoryFileSystem memory;
  Install(memory, package, inPatch, plain);
  SharedFiles files(memory, roundTrips);
  package::PatchPackage patch(files, "/game/patch.exe");
  package::InstallationUpdate update(
      patch, package::InstallationUpdate::VersionCheck::underTheUpdatesHold);
  update.SetLanes(lanes);
  Outcome outcome;
  outcome.result = update.Apply("/game/", &Record, &outcome.events);
  outcome.streamDamaged = update.StreamDamaged();
  outcome.files = memory.FilesBelow("/game");
  return outcome;
}

// A package of whole files and deltas: a change with a base is packed as a delta against it.
struct Change {
  std::string path;
  Bytes base;  // empty: the file goes whole
  Bytes result;
};
Bytes DeltaPackage(const std::vector<Change>& changes) {
  testing_support::MemoryFileSystem scratch;
  scratch.WriteWholeFile("/p", package_testing::Stub());
  platform::File out(scratch);
  EXPECT_TRUE(out.Open("/p", platform::open_flags::modeWrite));
  out.Seek(0, platform::SeekFrom::end);
  package::PackageWriter writer(out);
  for (const Change& change : changes) {
    if (change.base.empty()) {
      writer.AddBytes(change.path, change.result.data(), change.result.size());
      continue;
    }
    const Bytes frame = mkpatch::MakeDelta(change.base, change.result, 3, 1);
    writer.AddDelta(change.path, frame.data(), frame.size(),
                    static_cast<uint32_t>(change.result.size()),
                    package_testing::DeltaRecordOf(change.base, change.result));
  }
  writer.Finish(503, 502);
  out.Close();
  return scratch.ReadWholeFile("/p");
}

TEST(UpdateLanes, SideBySideWritesTheArchiveOfOneAtATime) {
  // Records the archive holds before: replaced by as many bytes, fewer, more; and bases.
  const std::map<std::string, Bytes> inPatch = {
      {"Data/same.dat", SampleBytes(30000, 1)},  {"Data/fewer.dat", SampleBytes(50000, 2)},
      {"Data/more.dat", SampleBytes(20000, 3)},  {"Data/base.dat", SampleBytes(200000, 4)},
      {"Client/keep.dat", SampleBytes(7000, 5)},
  };
  const std::map<std::string, Bytes> plain = {{"readme.txt", SampleBytes(60000, 6)}};
  std::vector<FileSpec> many;
  for (int i = 0; i < 30; ++i) {
    const std::string name = std::to_string(i);
    many.push_back(
        {i % 3 == 0 ? "Docs/d" + name + ".txt" : "Data/f" + name + ".dat",
         SampleBytes(static_cast<std::size_t>(100 + i * 1999), static_cast<uint32_t>(10 + i))});
    if (i == 5) many.push_back({"Data/large.bin", SampleBytes(std::size_t{9} << 20, 50)});
    if (i == 9) many.push_back({"Data/same.dat", SampleBytes(30000, 51)});
    if (i == 12) many.push_back({"Data/fewer.dat", SampleBytes(1000, 52)});
    if (i == 14) many.push_back({"Data/more.dat", SampleBytes(90000, 53)});
    // The second takes the first's place while the first would still be written.
    if (i == 20) many.push_back({"Data/twice.dat", SampleBytes(std::size_t{4} << 20, 54)});
    if (i == 20) many.push_back({"Data/Twice.dat", SampleBytes(1000, 55)});
  }
  // Names met again, in the archive (letter case aside) and as plain files.
  for (const FileSpec& again : std::vector<FileSpec>{{"Data/f1.dat", SampleBytes(3000, 60)},
                                                     {"data/F2.DAT", SampleBytes(40, 61)},
                                                     {"Docs/d3.txt", SampleBytes(50, 62)},
                                                     {"Data/f1.dat", SampleBytes(700000, 63)}}) {
    many.push_back(again);
  }
  Bytes damaged = Deflate(SampleBytes(900, 5));
  damaged[damaged.size() / 2] ^= 0x55;
  const Bytes good = Deflate(SampleBytes(700, 6));
  const Bytes large = SampleBytes(std::size_t{3} << 20, 7);
  const Bytes largeStream = Deflate(large, 1);
  const Bytes& oldBase = inPatch.at("Data/base.dat");
  const Bytes& oldReadme = plain.at("readme.txt");
  auto edited = [](Bytes bytes, uint32_t seed) {
    const Bytes noise = SampleBytes(64, seed);
    for (std::size_t at = 100; at + 64 < bytes.size(); at += bytes.size() / 5)
      std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };

  const struct {
    const char* name;
    Bytes package;
    int result;
  } rows[] = {
      {"archive records and plain files, one large, names met again",
       package_testing::PackageBytes(many, package_testing::Stub()), package::kResultApplied},
      {"a damaged stream among sound ones",
       package_testing::LayOutPackage(
           package_testing::Stub(),
           {{"Data/a.dat", good, 700},
            {"Data/big.bin", largeStream, static_cast<uint32_t>(large.size())},
            {"b.txt", good, 700},
            {"Data/bad.dat", damaged, 900},
            {"Data/c.dat", good, 700},
            {"d.txt", good, 700}}),
       package::kResultBadPackage},
      {"a stream shorter than its recorded size",
       package_testing::LayOutPackage(
           package_testing::Stub(),
           {{"Data/a.dat", good, 700}, {"Data/short.dat", good, 701}, {"Data/c.dat", good, 700}}),
       package::kResultBadPackage},
      {"deltas among whole files",
       DeltaPackage({{"Data/w1.dat", {}, SampleBytes(80000, 70)},
                     {"Data/w2.dat", {}, SampleBytes(5000, 71)},
                     {"Data/base.dat", oldBase, edited(oldBase, 72)},
                     {"Data/w3.dat", {}, SampleBytes(9000, 73)},
                     {"readme.txt", oldReadme, edited(oldReadme, 74)},
                     {"Data/w4.dat", {}, SampleBytes(120000, 75)},
                     {"w5.txt", {}, SampleBytes(3000, 76)}}),
       package::kResultApplied},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome alone = Update(row.package, inPatch, plain, 1);
    ASSERT_EQ(alone.result, row.result);
    if (row.result != package::kResultApplied) {
      testing_support::MemoryFileSystem before;
      Install(before, row.package, inPatch, plain);
      EXPECT_TRUE(alone.files == before.FilesBelow("/game")) << "a failed update changed files";
    }
    for (const int lanes : {2, 3, 8}) {
      for (const bool roundTrips : {false, true}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes, opened " +
                     (roundTrips ? "on the lanes" : "in order"));
        ExpectTheSameStory(Update(row.package, inPatch, plain, lanes, roundTrips), alone);
      }
    }
  }
}

// A file system that fails at some call, wherever a lane or the walk meets it: once the journal
// is recovered (as the next run does), the installation is as it was or wholly updated.
TEST(UpdateLanes, AFailingFileSystemLeavesTheInstallationAsItWasOrUpdated) {
  std::vector<FileSpec> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back({(i % 3 == 0 ? "Docs/f" : "Data/f") + std::to_string(i) + ".dat",
                     SampleBytes(static_cast<std::size_t>(20000 + i * 50000), uint32_t(i))});
  }
  const Bytes package = package_testing::PackageBytes(files, package_testing::Stub());
  const std::map<std::string, Bytes> inPatch = {{"Data/f1.dat", SampleBytes(90000, 40)}};
  const std::map<std::string, Bytes> plain = {{"Docs/f3.dat", SampleBytes(500, 41)}};
  testing_support::MemoryFileSystem before;
  Install(before, package, inPatch, plain);
  const Outcome updated = Update(package, inPatch, plain, 1);
  ASSERT_EQ(updated.result, package::kResultApplied);

  // Every write in turn (a lane makes only writes), then calls of every kind.
  struct Sweep {
    unsigned calls;
    int last;
    int step;
  };
  int failed = 0;
  for (const Sweep sweep : {Sweep{testing_support::fault_calls::kWrite, 200, 1},
                            Sweep{testing_support::fault_calls::kAll, 600, 3}}) {
    for (int failAt = 1; failAt < sweep.last; failAt += sweep.step) {
      SCOPED_TRACE("call " + std::to_string(failAt) + " of " + std::to_string(sweep.calls));
      testing_support::MemoryFileSystem memory;
      Install(memory, package, inPatch, plain);
      testing_support::FaultInjectionFileSystem faults(memory);
      SharedFiles shared(faults, /*roundTrips=*/failAt % 2 == 0);
      faults.Plan({failAt, sweep.calls});
      int result = package::kResultApplied;
      {
        package::PatchPackage patch(shared, "/game/patch.exe");
        package::InstallationUpdate update(patch, package::InstallationUpdate::VersionCheck::none);
        update.SetLanes(3);
        std::vector<std::string> events;
        try {
          result = update.Apply("/game/", &Record, &events);
        } catch (const platform::FileError&) {
          result = -1;
        }
      }
      if (result != package::kResultApplied) ++failed;
      // The next run's recovery, on a sound disk.
      archive::ResourceArchive recovery(memory);
      ASSERT_TRUE(recovery.OpenForUpdate("/game/Data/Patch0.qlp", archive::Journaling::journaled));
      recovery.Close();
      const auto after = memory.FilesBelow("/game");
      EXPECT_TRUE(after == before.FilesBelow("/game") || after == updated.files)
          << "half updated (result " << result << ")";
    }
  }
  EXPECT_GT(failed, 0) << "no failure reached the update";
}

// Where calls are round trips, a lane makes and puts in place each plain file itself: a file it
// cannot make (a read-only target) or cannot put in place (a rename the system refuses) fails as
// one at a time fails it, with the same reason, in an unpack and in an update.
TEST(Lanes, AFileALaneCannotMakeOrPutInPlaceFailsAsOneAtATime) {
  std::vector<FileSpec> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back({"Docs/f" + std::to_string(i) + ".txt",
                     SampleBytes(static_cast<std::size_t>(3000 + i * 400), uint32_t(i))});
  }
  const Bytes unpackPackage = package_testing::PackageBytes(files, {});
  const Bytes updatePackage = package_testing::PackageBytes(files, package_testing::Stub());
  struct Told {
    int result = 0;
    std::vector<std::string> events;
    std::map<std::string, Bytes> files;
    std::string file;
    std::string what;
    platform::FailureKind kind = platform::FailureKind::none;
  };
  const auto run = [&](bool update, bool failRenames, int lanes, bool roundTrips) {
    testing_support::MemoryFileSystem memory;
    if (update) {
      Install(memory, updatePackage, {}, {{"Docs/f4.txt", SampleBytes(10, 50)}});
    } else {
      memory.WriteWholeFile("/patch.exe", unpackPackage);
      memory.MakeFolder("/game");
      memory.MakeFolder("/game/Docs");
      memory.WriteWholeFile("/game/Docs/f4.txt", SampleBytes(10, 50));
    }
    testing_support::FaultInjectionFileSystem faults(memory);
    SharedFiles shared(faults, roundTrips);
    if (failRenames) {
      faults.failRenames = true;
    } else {
      faults.readOnly.insert("/game/Docs/f4.txt");
    }
    package::PatchPackage patch(shared, update ? "/game/patch.exe" : "/patch.exe");
    Told told;
    if (update) {
      package::InstallationUpdate apply(patch, package::InstallationUpdate::VersionCheck::none);
      apply.SetLanes(lanes);
      told.result = apply.Apply("/game/", &Record, &told.events);
      told.file = apply.failure().file;
      told.what = apply.failure().what;
      told.kind = apply.failure().system.kind;
    } else {
      package::PackageUnpack apply(patch);
      apply.SetLanes(lanes);
      told.result = apply.Apply("/game/", &Record, &told.events);
      told.file = apply.failure().file;
      told.what = apply.failure().what;
      told.kind = apply.failure().system.kind;
    }
    told.files = memory.FilesBelow("/game");
    return told;
  };
  // An update renames nothing before its commit, so only the unpack meets the refused rename.
  for (const auto& [update, failRenames] :
       {std::pair{false, false}, std::pair{false, true}, std::pair{true, false}}) {
    SCOPED_TRACE(std::string(update ? "update" : "unpack") +
                 (failRenames ? ", renames refused" : ", a read-only target"));
    const Told alone = run(update, failRenames, 1, false);
    EXPECT_EQ(alone.result, package::kResultEntryFailed);
    EXPECT_NE(alone.kind, platform::FailureKind::none) << "the system's reason is lost";
    for (const int lanes : {2, 4}) {
      SCOPED_TRACE(std::to_string(lanes) + " lanes, the files made on the lanes");
      const Told side = run(update, failRenames, lanes, /*roundTrips=*/true);
      EXPECT_EQ(side.result, alone.result);
      EXPECT_EQ(side.events, alone.events);
      EXPECT_EQ(side.file, alone.file);
      EXPECT_EQ(side.what, alone.what);
      EXPECT_EQ(side.kind, alone.kind);
      EXPECT_TRUE(side.files == alone.files) << "other files than one at a time";
    }
  }
}

}  // namespace
