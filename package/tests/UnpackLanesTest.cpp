// An unpack with entries inflated side by side tells the same story as one at a time: the same
// events in the same order (progress included), the same files, the same result; and a failing
// file system leaves no half-made file behind, whichever lane met the failure.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "package/PatchPackage.h"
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
  if (event == kEventProgress) {
    events.push_back("% " + std::to_string(*static_cast<const uint32_t*>(item)));
  } else {
    events.push_back((event == kEventEntryBegins ? "begin " : "applied ") +
                     static_cast<const PackageEntry*>(item)->RelativePath());
  }
}

struct Outcome {
  int result = 0;
  bool streamDamaged = false;
  std::vector<std::string> events;
  std::map<std::string, Bytes> files;
};

// Unpacks `package` into an empty folder with `lanes` lanes. Every call reaches the file system
// through one that takes them from several threads at once.
Outcome Unpack(const Bytes& package, int lanes) {
  testing_support::MemoryFileSystem memory;
  testing_support::SerializedFileSystem files(memory);
  memory.WriteWholeFile("/patch.exe", package);
  PatchPackage unpack(files, "/patch.exe");
  unpack.SetUnpackLanes(lanes);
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
      {"names that cannot land", package_testing::LayOutPackage({}, {{"a.txt", good, 700},
                                                                     {"../up.txt", good, 700},
                                                                     {"Sound/AUX.wav", good, 700},
                                                                     {"b.txt", good, 700}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome alone = Unpack(row.package, 1);
    for (const int lanes : {2, 3, 8}) {
      SCOPED_TRACE(std::to_string(lanes) + " lanes");
      const Outcome side = Unpack(row.package, lanes);
      EXPECT_EQ(side.result, alone.result);
      EXPECT_EQ(side.streamDamaged, alone.streamDamaged);
      EXPECT_EQ(side.events, alone.events);
      EXPECT_TRUE(side.files == alone.files) << "other files than one at a time";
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
    testing_support::SerializedFileSystem shared(faults);
    memory.WriteWholeFile("/patch.exe", package);
    faults.Plan({failAt});
    PatchPackage unpack(shared, "/patch.exe");
    unpack.SetUnpackLanes(3);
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

}  // namespace
