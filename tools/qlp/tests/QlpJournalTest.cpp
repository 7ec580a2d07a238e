// qlp and an update of the archive that was interrupted: every command rolls it back before it
// reads the archive, or refuses when it cannot; qlp add is itself all or nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/ResourceArchive.h"
#include "archive/journal/JournalFormat.h"
#include "archive/journal/JournalRecovery.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "tools/qlp/tests/QlpTestFixture.h"

namespace {

using namespace archive_testing;
using qlp_testing::QlpRun;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::SampleBytes;
using testing_support::WriteWholeFile;
using Entries = std::vector<archive::ArchiveIndexEntry>;
namespace fs = std::filesystem;

class QlpJournalTest : public qlp_testing::QlpTest {
 protected:
  std::string Archive() { return At("A.qlp"); }
  std::string Journal() { return Archive() + archive::kJournalSuffix; }

  // Three stored files with varied bytes.
  static Bytes Original() {
    Bytes archive = MakeArchive(
        {{"Data/a", kData, 3000}, {"Data/b", kData + 3000, 5000}, {"Data/c", kData + 8000, 2000}});
    const Bytes data = SampleBytes(archive.size() - kData, 1);
    std::copy(data.begin(), data.end(), archive.begin() + kData);
    return archive;
  }

  // The archive as an update killed before its commit leaves it: a replaced in place, b grown
  // behind the end, a new file in the range b gave up, the old index still in place, and the
  // journal beside it. The disk fails for good after the writes, so closing cannot roll back.
  void LeaveInterruptedUpdate() {
    fs::remove(Journal());
    WriteWholeFile(Archive(), original_);
    testing_support::FaultInjectionFileSystem disk;
    {
      archive::ResourceArchive archive(disk);
      ASSERT_TRUE(archive.OpenForUpdate(Archive(), archive::Journaling::journaled));
      for (auto [name, size, seed] :
           {std::tuple{"Data/a", 3000, 11}, std::tuple{"Data/b", 9000, 12},
            std::tuple{"Data/new", 4000, 13}}) {
        ASSERT_TRUE(archive.PlaceFile(name, size));
        const Bytes bytes = SampleBytes(static_cast<std::size_t>(size), seed);
        archive.Write(bytes.data(), bytes.size());
      }
      disk.Plan({.failAt = 1, .persistent = true});
    }
    disk.PassThrough();
    ASSERT_TRUE(PathExists(Journal()));
    ASSERT_NE(ReadWholeFile(Archive()), original_) << "the update wrote nothing";
    ASSERT_EQ(IndexOf(ReadWholeFile(Archive())), IndexOf(original_));
  }

  const Bytes original_ = Original();
};

TEST_F(QlpJournalTest, EveryCommandRollsBackAnInterruptedUpdateBeforeItReads) {
  WriteWholeFile(At("F"), SampleBytes(700, 5));
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"check", {"check", "A.qlp"}},
      {"list", {"list", "A.qlp"}},
      {"extract", {"extract", "A.qlp", "Data/a", "out"}},
      {"add", {"add", "A.qlp", "Data/added=F"}},
      {"create --force", {"create", "A.qlp", "5", "--force"}},
  };
  for (const Case& c : cases) {
    LeaveInterruptedUpdate();
    const QlpRun run = Qlp(c.args);
    EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("rolled back"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(PathExists(Journal())) << c.name;
    // What the updater's next run does first: it must find nothing left to undo.
    EXPECT_EQ(archive::RecoverArchive(platform::SystemFileSystem(), Archive()),
              archive::RecoveryResult::nothing)
        << c.name;
  }
  // The archive each command saw and left.
  const Bytes a(original_.begin() + kData, original_.begin() + kData + 3000);
  LeaveInterruptedUpdate();
  ASSERT_EQ(Qlp({"extract", "A.qlp", "Data/a", "out"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(At("out")), a) << "extracted from the half-written archive";
  LeaveInterruptedUpdate();
  ASSERT_EQ(Qlp({"check", "A.qlp"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(Archive()), original_);
  LeaveInterruptedUpdate();
  ASSERT_EQ(Qlp({"add", "A.qlp", "Data/added=F"}).exitCode, 0);
  const Bytes added = ReadWholeFile(Archive());
  EXPECT_EQ(IndexOf(added), (Entries{{"Data/a", kData, 3000},
                                     {"Data/b", kData + 3000, 5000},
                                     {"Data/c", kData + 8000, 2000},
                                     {"Data/added", kData + 10000, 700}}));
  EXPECT_TRUE(std::equal(original_.begin() + kData, original_.end(), added.begin() + kData))
      << "the files from before the interrupted update";
  EXPECT_EQ(Bytes(added.begin() + kData + 10000, added.end()), SampleBytes(700, 5));
}

TEST_F(QlpJournalTest, AJournalThatCannotBeTrustedOrAnArchiveInUseStopsEveryCommand) {
  WriteWholeFile(At("F"), "x");
  const std::vector<std::vector<std::string>> commands = {{"check", "A.qlp"},
                                                          {"list", "A.qlp"},
                                                          {"extract", "A.qlp", "Data/a", "out"},
                                                          {"extract", "A.qlp", "--all", "all"},
                                                          {"add", "A.qlp", "Data/x=F"},
                                                          {"create", "A.qlp", "5", "--force"}};

  LeaveInterruptedUpdate();
  Bytes journal = ReadWholeFile(Journal());
  // A byte of the saved index: the record fails its checksum.
  journal[journal_format::kFirstRecordAt + journal_format::kRecordHeaderSize + 100] ^= 1;
  WriteWholeFile(Journal(), journal);
  const Bytes crashed = ReadWholeFile(Archive());
  for (const auto& args : commands) {
    const QlpRun run = Qlp(args);
    EXPECT_EQ(run.exitCode, 1) << args[0] << ": " << run.err;
    EXPECT_NE(run.err.find("journal A.qlp.journal cannot give them back"), std::string::npos)
        << args[0] << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << args[0] << ": " << run.out;
    EXPECT_EQ(ReadWholeFile(Archive()), crashed) << args[0];
    EXPECT_EQ(ReadWholeFile(Journal()), journal) << args[0];
    EXPECT_FALSE(PathExists(At("out")) || PathExists(At("all"))) << args[0];
  }

  LeaveInterruptedUpdate();
  const Bytes live = ReadWholeFile(Archive());
  platform::File holder;  // an update running in another program
  ASSERT_TRUE(holder.Open(Archive(), archive_format::kUpdateFlags));
  for (const auto& args : commands) {
    const QlpRun run = Qlp(args);
    EXPECT_EQ(run.exitCode, 1) << args[0] << ": " << run.err;
    EXPECT_NE(run.err.find("being written by another program"), std::string::npos)
        << args[0] << ": " << run.err;
    EXPECT_TRUE(PathExists(Journal())) << args[0];
  }
  holder.Close();
  EXPECT_EQ(ReadWholeFile(Archive()), live);
}

// An installation's patch archive whose update was killed right after its commit, its plain file
// still staged; qlp completes it, in that installation, however the path is spelt. The same
// journal beside an archive the user merely inspects elsewhere changes nothing there.
TEST_F(QlpJournalTest, PlainFilesAreCompletedOnlyInTheArchivesOwnInstallation) {
  const std::string game = At("game/");
  fs::create_directories(game + "Data");
  WriteWholeFile(game + "Data/Patch0.qlp", original_);
  WriteWholeFile(game + "readme.txt", "old");
  {
    testing_support::FaultInjectionFileSystem disk;
    disk.failRenames = true;  // the commit is written, the staged file not yet put in place
    archive::ResourceArchive archive(disk);
    ASSERT_TRUE(archive.OpenForUpdate(game + "Data/Patch0.qlp", archive::Journaling::journaled));
    const std::string staging = archive.StagingNameOf("readme.txt");
    archive.RecordStagedFiles({{staging, "readme.txt"}});
    WriteWholeFile(game + staging, "new");
    ASSERT_TRUE(archive.PlaceFile("Data/a", 3000));
    archive.Write(SampleBytes(3000, 9).data(), 3000);
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
    ASSERT_TRUE(archive.CommitLeftFilesPending());
  }
  const Bytes committed = ReadWholeFile(game + "Data/Patch0.qlp");
  const Bytes journal = ReadWholeFile(game + "Data/Patch0.qlp.journal");

  // Inspected elsewhere, the archive and its journal as downloaded: nothing beside it changes.
  fs::create_directories(At("downloads"));
  WriteWholeFile(At("downloads/x.qlp"), committed);
  WriteWholeFile(At("downloads/x.qlp.journal"), journal);
  const QlpRun elsewhere = Qlp({"list", "downloads/x.qlp"});
  EXPECT_EQ(elsewhere.exitCode, 1) << elsewhere.err;
  EXPECT_NE(elsewhere.err.find("qlp touches nothing there"), std::string::npos) << elsewhere.err;
  EXPECT_EQ(ReadWholeFile(game + "readme.txt"), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(PathExists(At("downloads/x.qlp.journal")));

  const QlpRun run = Qlp({"list", "game/Data/./Patch0.qlp"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("it was completed"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(game + "readme.txt"), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(ReadWholeFile(game + "Data/Patch0.qlp"), committed);
  EXPECT_FALSE(PathExists(game + "Data/Patch0.qlp.journal"));
  for (const auto& entry : fs::recursive_directory_iterator(game))
    EXPECT_FALSE(entry.path().string().ends_with(".updating")) << entry.path();
}

TEST_F(QlpJournalTest, ARefusedAddLeavesTheArchiveByteForByte) {
  // b's record before a's, out of offset order, and the index full: 16384 names.
  Entries records = {{"Data/b", kData + 10, 5}, {"Data/a", kData, 10}};
  for (int i = 2; i < 16384; ++i)
    records.push_back({"z" + std::to_string(i), 0, 0});
  const Bytes full = MakeArchive(records);
  WriteWholeFile(At("F"), "abc");
  WriteWholeFile(At("big"), SampleBytes(40, 2));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"a new name alone", {"add", "A.qlp", "Data/new=F"}, "Data/new cannot be added"},
      {"a replacement, then a new name",
       {"add", "A.qlp", "--version", "9", "Data/a=F", "Data/b=big", "Data/new=F"},
       "16384 names"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(Archive(), full);
    const QlpRun run = Qlp(c.args);
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("nothing was added"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_TRUE(ReadWholeFile(Archive()) == full) << c.name << ": the archive changed";
    EXPECT_FALSE(PathExists(Journal())) << c.name;
  }
  // The replacements alone go in.
  const QlpRun ok = Qlp({"add", "A.qlp", "Data/a=F", "Data/b=big"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  bool found = false;
  for (const archive::ArchiveIndexEntry& r : IndexOf(ReadWholeFile(Archive())))
    found = found || (r.name == "Data/b" && r.size == 40);
  EXPECT_TRUE(found) << "Data/b was not replaced";
}

}  // namespace
