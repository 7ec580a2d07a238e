// The rollback journal of an archive update: a journaled update writes the same archive as one
// without; an update that ends before its commit is undone in the process or, when the process
// died, by the next recovery; and journals that cannot be trusted change nothing at all.
//
// A crash is caught by copying the archive and its journal while the update is live, as a power
// loss would leave them: everything the update had written up to that moment. The files live in
// memory: the tests update, crash and recover many times over.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string_view>

#include "archive/ResourceArchive.h"
#include "archive/journal/ArchiveJournal.h"
#include "archive/journal/JournalRecovery.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "archive/testing/JournalTestFiles.h"
#include "platform/FolderPath.h"
#include "platform/LittleEndian.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

using archive_testing::kData;
using archive_testing::RecordsOf;
using testing_support::Bytes;
using testing_support::SampleBytes;
namespace jf = journal_format;

const char* Describe(RecoveryResult result) {
  switch (result) {
    case RecoveryResult::nothing:
      return "nothing";
    case RecoveryResult::rolledBack:
      return "rolled back";
    case RecoveryResult::rolledForward:
      return "rolled forward";
    case RecoveryResult::discardedInvalid:
      return "discarded as invalid";
    case RecoveryResult::damaged:
      return "damaged";
    case RecoveryResult::unfinished:
      return "unfinished";
    case RecoveryResult::otherInstallation:
      return "another installation's";
    case RecoveryResult::outsideInstallation:
      return "outside an installation";
    case RecoveryResult::inUse:
      return "in use";
  }
  return "?";
}

// The header that counts in `journal`, decoded, and where it lies.
std::pair<jf::Header, std::size_t> NewestHeaderOf(const Bytes& journal) {
  const std::size_t at = archive_testing::NewestHeaderAt(journal);
  std::optional<jf::Header> header = jf::DecodeHeader(journal.data() + at);
  if (!header) throw std::runtime_error("no valid header");
  return {*header, at};
}

// Four stored files with varied bytes, at the start of the data area, back to back.
Bytes OriginalArchive(uint32_t seed = 1) {
  Bytes archive = archive_testing::MakeArchive({{"Data/a", kData, 3000},
                                                {"Data/b", kData + 3000, 5000},
                                                {"Data/c", kData + 8000, 2000},
                                                {"Data/d", kData + 10000, 3000}});
  const Bytes data = SampleBytes(archive.size() - kData, seed);
  std::copy(data.begin(), data.end(), archive.begin() + kData);
  return archive;
}

class ArchiveJournalTest : public ::testing::Test {
 protected:
  ArchiveJournalTest() { files_.MakeFolders(At("")); }

  // `relative` in the test's folder.
  static std::string At(const std::string& relative) { return "/scratch/" + relative; }
  void WriteWholeFile(const std::string& path, const Bytes& bytes) {
    files_.WriteWholeFile(path, bytes);
  }
  void WriteWholeFile(const std::string& path, const std::string& text) {
    files_.WriteWholeFile(path, text);
  }
  Bytes ReadWholeFile(const std::string& path) const { return files_.ReadWholeFile(path); }

  std::string ArchivePath() const { return At("a.qlp"); }
  std::string JournalPath() const { return ArchivePath() + kJournalSuffix; }
  std::string CrashPath() const { return At("crash/a.qlp"); }

  void WriteOriginal() { WriteWholeFile(ArchivePath(), original_); }

  // Replaces a in place, shrinks b, grows c (into the range b gave up), adds a file (into the
  // range c gave up) and one behind the archive's end. `beforeCommit` runs once everything but
  // the commit is written.
  void Update(ResourceArchive& archive, const std::function<void()>& beforeCommit = nullptr) {
    WriteFiles(archive);
    if (beforeCommit) beforeCommit();
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
  }
  void WriteFiles(ResourceArchive& archive) {
    struct Step {
      const char* name;
      int32_t size;
      uint32_t seed;
    };
    for (const Step& step :
         {Step{"Data/a", 3000, 11}, Step{"Data/b", 1000, 12}, Step{"Data/c", 4000, 13},
          Step{"Data/new", 1500, 14}, Step{"Data/tail", 6000, 15}}) {
      ASSERT_TRUE(archive.PlaceFile(step.name, step.size)) << step.name;
      const Bytes bytes = SampleBytes(static_cast<std::size_t>(step.size), step.seed);
      archive.Write(bytes.data(), bytes.size());
    }
  }

  // What an uninterrupted update without a journal writes.
  Bytes Updated() {
    WriteOriginal();
    ResourceArchive archive(files_);
    EXPECT_TRUE(archive.OpenForUpdate(ArchivePath()));
    Update(archive);
    archive.Close();
    return ReadWholeFile(ArchivePath());
  }

  // The archive and journal as a crash right before the commit leaves them, in crash/: the
  // update is written, then the disk fails for good, so that closing cannot roll back.
  void CrashBeforeCommit() {
    WriteOriginal();
    testing_support::FaultInjectionFileSystem disk(files_);
    {
      ResourceArchive archive(disk);
      ASSERT_TRUE(archive.OpenForUpdate(ArchivePath(), /*journaled=*/true));
      WriteFiles(archive);
      disk.Plan({.failAt = 1, .persistent = true});
    }
    disk.PassThrough();
    files_.MakeFolders(At("crash"));
    ASSERT_TRUE(files_.Rename(ArchivePath(), CrashPath()));
    ASSERT_TRUE(files_.Rename(JournalPath(), CrashPath() + kJournalSuffix));
  }

  testing_support::MemoryFileSystem files_;
  Bytes original_ = OriginalArchive();
};

TEST_F(ArchiveJournalTest, AJournaledUpdateWritesTheSameArchiveAndLeavesNoJournal) {
  const Bytes expected = Updated();
  ASSERT_NE(expected, original_);
  WriteOriginal();
  ResourceArchive archive(files_);
  ASSERT_TRUE(archive.OpenForUpdate(ArchivePath(), /*journaled=*/true));
  Update(archive, [&] { EXPECT_TRUE(files_.Exists(JournalPath())) << "the update is journaled"; });
  archive.Close();
  EXPECT_EQ(ReadWholeFile(ArchivePath()), expected);
  EXPECT_FALSE(files_.Exists(JournalPath()));
}

TEST_F(ArchiveJournalTest, AnUpdateClosedBeforeItsCommitIsUndone) {
  WriteOriginal();
  {
    ResourceArchive archive(files_);
    ASSERT_TRUE(archive.OpenForUpdate(ArchivePath(), /*journaled=*/true));
    ASSERT_TRUE(archive.PlaceFile("Data/b", 1000));
    archive.Write(SampleBytes(1000, 5).data(), 1000);
    ASSERT_TRUE(archive.PlaceFile("Data/c", 4000));
    archive.Write(SampleBytes(4000, 6).data(), 4000);
    ASSERT_TRUE(archive.PlaceFile("Data/new", 500000));  // past the end
    archive.Write(SampleBytes(500000, 7).data(), 500000);
    ASSERT_NE(ReadWholeFile(ArchivePath()), original_);
    archive.Close();
  }
  EXPECT_EQ(ReadWholeFile(ArchivePath()), original_);
  EXPECT_FALSE(files_.Exists(JournalPath()));
}

TEST_F(ArchiveJournalTest, RecoveryUndoesAnUpdateCaughtBeforeItsCommitAndCanRunAgain) {
  CrashBeforeCommit();
  ASSERT_NE(ReadWholeFile(CrashPath()), original_);
  // A recovery stopped after it restored the bytes but before it deleted the journal runs
  // again: the first run here is such a run, whose journal is put back afterwards.
  const Bytes journal = ReadWholeFile(CrashPath() + kJournalSuffix);
  EXPECT_EQ(RecoverArchive(files_, CrashPath()), RecoveryResult::rolledBack);
  EXPECT_EQ(ReadWholeFile(CrashPath()), original_);
  WriteWholeFile(CrashPath() + kJournalSuffix, journal);
  EXPECT_EQ(RecoverArchive(files_, CrashPath()), RecoveryResult::rolledBack);
  EXPECT_EQ(ReadWholeFile(CrashPath()), original_);
  EXPECT_FALSE(files_.Exists(CrashPath() + kJournalSuffix));
  EXPECT_EQ(RecoverArchive(files_, CrashPath()), RecoveryResult::nothing);
}

TEST_F(ArchiveJournalTest, EveryOverwrittenByteIsSavedOnceAndNothingPastTheOriginalEnd) {
  CrashBeforeCommit();
  const Bytes journal = ReadWholeFile(CrashPath() + kJournalSuffix);
  std::vector<std::pair<uint64_t, uint64_t>> saved;
  for (const auto& record : RecordsOf(journal))
    saved.emplace_back(record.offset, record.length);
  // Header and index region; a; b; c's new range (the part b gave up); new (in c's old range).
  // The tail lies behind the original end, which a rollback cuts off.
  EXPECT_EQ(saved, (std::vector<std::pair<uint64_t, uint64_t>>{{0, kData},
                                                               {kData, 3000},
                                                               {kData + 3000, 1000},
                                                               {kData + 4000, 4000},
                                                               {kData + 8000, 1500}}));
}

TEST_F(ArchiveJournalTest, AJournaledOpenRecoversFirstAndRefusesWhatItCannotRecover) {
  CrashBeforeCommit();
  ResourceArchive archive(files_);
  ASSERT_TRUE(archive.OpenForUpdate(CrashPath(), /*journaled=*/true));
  archive.Close();
  EXPECT_EQ(ReadWholeFile(CrashPath()), original_);

  CrashBeforeCommit();
  Bytes journal = ReadWholeFile(CrashPath() + kJournalSuffix);
  journal.back() ^= 1;
  WriteWholeFile(CrashPath() + kJournalSuffix, journal);
  const Bytes crashed = ReadWholeFile(CrashPath());
  EXPECT_FALSE(archive.OpenForUpdate(CrashPath(), /*journaled=*/true));
  EXPECT_EQ(ReadWholeFile(CrashPath()), crashed);
}

// Journals that recovery must not trust, made from a real one caught before the commit. Apart
// from the torn record beyond the count, none may change a byte of the archive.
TEST_F(ArchiveJournalTest, HostileJournalsAreAppliedWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::function<void(Bytes& journal, Bytes& archive)> mutate;
    RecoveryResult expected;
    bool journalKept;
  };
  auto rewriteHeader = [](Bytes& journal, const std::function<void(jf::Header&)>& change) {
    auto [header, at] = NewestHeaderOf(journal);
    change(header);
    jf::EncodeHeader(header, journal.data() + at);
  };
  const Case cases[] = {
      {"zeroed header copies",
       [](Bytes& j, Bytes&) { std::fill(j.begin(), j.begin() + jf::kFirstRecordAt, 0); },
       RecoveryResult::discardedInvalid, false},
      {"header cut short", [](Bytes& j, Bytes&) { j.resize(300); },
       RecoveryResult::discardedInvalid, false},
      {"neither header copy's checksum matches",
       [](Bytes& j, Bytes&) {
         j[jf::kLengthField] ^= 1;
         j[jf::kSectorSize + jf::kLengthField] ^= 1;
       },
       RecoveryResult::discardedInvalid, false},
      {"the newest copy in the sector of the other",
       [&](Bytes& j, Bytes&) {
         const auto [header, at] = NewestHeaderOf(j);
         std::copy(j.begin() + static_cast<std::ptrdiff_t>(at),
                   j.begin() + static_cast<std::ptrdiff_t>(at + jf::kSectorSize),
                   j.begin() + static_cast<std::ptrdiff_t>(jf::kSectorSize - at));
         std::fill(j.begin() + static_cast<std::ptrdiff_t>(at),
                   j.begin() + static_cast<std::ptrdiff_t>(at + jf::kSectorSize), 0);
       },
       RecoveryResult::discardedInvalid, false},
      {"a counted record's original bytes altered",
       [](Bytes& j, Bytes&) { j[RecordsOf(j)[1].dataAt + 17] ^= 0x40; }, RecoveryResult::damaged,
       true},
      {"a counted record's offset altered",
       [](Bytes& j, Bytes&) { j[RecordsOf(j)[2].dataAt - jf::kRecordHeaderSize] ^= 1; },
       RecoveryResult::damaged, true},
      {"the count covers a record that is not there",
       [&](Bytes& j, Bytes&) { rewriteHeader(j, [](jf::Header& h) { ++h.recordCount; }); },
       RecoveryResult::damaged, true},
      {"the journal ends inside a counted record",
       [](Bytes& j, Bytes&) { j.resize(RecordsOf(j).back().dataAt + 10); }, RecoveryResult::damaged,
       true},
      {"a record past the original end",
       [&](Bytes& j, Bytes&) {
         rewriteHeader(j, [](jf::Header& h) { h.originalLength = kData + 100; });
       },
       RecoveryResult::damaged, true},
      {"the archive is shorter than before the update",
       [](Bytes&, Bytes& a) { a.resize(OriginalArchive().size() - 1000); }, RecoveryResult::damaged,
       true},
      {"the journal of another archive with the same index",
       [](Bytes&, Bytes& a) { a = OriginalArchive(/*seed=*/2); }, RecoveryResult::damaged, true},
      {"a torn record beyond the count",
       [](Bytes& j, Bytes&) {
         const Bytes torn = SampleBytes(5000, 3);
         j.insert(j.end(), torn.begin(), torn.end());
       },
       RecoveryResult::rolledBack, false},
  };
  for (const Case& c : cases) {
    CrashBeforeCommit();
    Bytes journal = ReadWholeFile(CrashPath() + kJournalSuffix);
    Bytes archive = ReadWholeFile(CrashPath());
    c.mutate(journal, archive);
    WriteWholeFile(CrashPath() + kJournalSuffix, journal);
    WriteWholeFile(CrashPath(), archive);

    const RecoveryResult result = RecoverArchive(files_, CrashPath());
    EXPECT_STREQ(Describe(result), Describe(c.expected)) << c.name;
    EXPECT_EQ(ReadWholeFile(CrashPath()),
              c.expected == RecoveryResult::rolledBack ? original_ : archive)
        << c.name;
    EXPECT_EQ(files_.Exists(CrashPath() + kJournalSuffix), c.journalKept) << c.name;
  }
}

// The plain files of an update, staged beside their targets: removed by a rollback, in the
// process or by recovery, and put in place only after the commit, by the commit itself or, when a
// target was in use, by the next recovery.
class StagedFilesJournalTest : public ArchiveJournalTest {
 protected:
  std::string Game() const { return At("game/"); }
  std::string Archive() const { return Game() + "Data/Patch0.qlp"; }
  std::string Journal() const { return Archive() + kJournalSuffix; }
  const std::vector<std::string> kTargets = {"readme.txt", "docs/new.txt"};

  // The installation before the update, and the update written up to its commit: the archive's
  // files placed, both plain files staged under the names the journal gives them.
  void Stage(ResourceArchive& archive) {
    files_.MakeFolders(Game() + "Data");
    files_.MakeFolders(Game() + "docs");
    WriteWholeFile(Archive(), original_);
    WriteWholeFile(Game() + "readme.txt", "old");
    ASSERT_TRUE(archive.OpenForUpdate(Archive(), /*journaled=*/true));
    std::vector<jf::StagedFile> staged;
    for (const std::string& target : kTargets)
      staged.push_back({archive.StagingNameOf(target), target});
    archive.RecordStagedFiles(staged);
    WriteFiles(archive);
    WriteWholeFile(Game() + staged[0].staging, "new readme");
    WriteWholeFile(Game() + staged[1].staging, "new doc");
  }
  // The update staged, then the disk gone for good, so that closing cannot roll back: what a
  // crash right before the commit leaves.
  void CrashBeforeCommitStaged() {
    testing_support::FaultInjectionFileSystem disk(files_);
    ResourceArchive archive(disk);
    Stage(archive);
    disk.Plan({.failAt = 1, .persistent = true});
  }
  // The update committed, but not one staged file put in place: what a crash right after the
  // commit point leaves.
  void CrashAfterCommit() {
    testing_support::FaultInjectionFileSystem disk(files_);
    disk.failRenames = true;
    ResourceArchive archive(disk);
    Stage(archive);
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
    ASSERT_TRUE(archive.CommitLeftFilesPending());
  }
  void ExpectBefore(const std::string& when) {
    EXPECT_EQ(ReadWholeFile(Archive()), original_) << when;
    EXPECT_EQ(files_.FilesBelow(Game()),
              (std::map<std::string, Bytes>{{"Data/Patch0.qlp", original_},
                                            {"readme.txt", Bytes{'o', 'l', 'd'}}}))
        << when;
  }
  void ExpectPlainFilesNew(const std::string& when) {
    const auto files = files_.FilesBelow(Game());
    EXPECT_EQ(files.size(), 3u) << when << ": a staged file or the journal is left";
    EXPECT_EQ(ReadWholeFile(Game() + "readme.txt"),
              Bytes(std::string_view("new readme").begin(), std::string_view("new readme").end()))
        << when;
    EXPECT_TRUE(files_.Exists(Game() + "docs/new.txt")) << when;
  }
  // Replaces the staged-file list of the journal by `files`, its checksum made right; the
  // records before and after it stay.
  void ReplaceStagedList(const std::vector<jf::StagedFile>& files) {
    Bytes journal = ReadWholeFile(Journal());
    const auto [header, headerAt] = NewestHeaderOf(journal);
    const auto records = RecordsOf(journal);
    ASSERT_EQ(records[1].offset, jf::kStagedListOffset);
    const std::size_t listAt = records[1].dataAt - jf::kRecordHeaderSize;
    const Bytes after(
        journal.begin() + static_cast<std::ptrdiff_t>(records[1].dataAt + records[1].length),
        journal.end());
    const std::vector<uint8_t> list = jf::EncodeStagedFiles(files);
    journal.resize(listAt);
    uint8_t head[jf::kRecordHeaderSize];
    platform::StoreLE64(head, jf::kStagedListOffset);
    platform::StoreLE64(head + 8, list.size());
    platform::StoreLE32(
        head + 16, jf::ContinueChecksum(
                       jf::RecordChecksumStart(header.nonce, jf::kStagedListOffset, list.size()),
                       list.data(), list.size()));
    journal.insert(journal.end(), head, head + sizeof head);
    journal.insert(journal.end(), list.begin(), list.end());
    journal.insert(journal.end(), after.begin(), after.end());
    WriteWholeFile(Journal(), journal);
  }
  uint64_t Nonce() { return NewestHeaderOf(ReadWholeFile(Journal())).first.nonce; }
};

TEST_F(StagedFilesJournalTest, ARollbackRemovesTheStagedFilesAndTheCommitPutsThemInPlace) {
  {
    ResourceArchive archive(files_);
    Stage(archive);
    archive.Close();
  }
  ExpectBefore("closed before the commit");

  CrashBeforeCommitStaged();
  ASSERT_TRUE(files_.Exists(Journal()));
  EXPECT_EQ(RecoverArchive(files_, Archive()), RecoveryResult::rolledBack);
  ExpectBefore("recovered after a crash before the commit");

  {
    ResourceArchive archive(files_);
    Stage(archive);
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
    EXPECT_FALSE(archive.CommitLeftFilesPending());
  }
  ExpectPlainFilesNew("committed");
  const Bytes committed = ReadWholeFile(Archive());
  EXPECT_NE(committed, original_);

  // A target that cannot be replaced at the commit: the update stays committed and the next
  // recovery completes it, leaving the archive as the commit wrote it.
  testing_support::FaultInjectionFileSystem disk(files_);
  disk.failRenames = true;
  {
    ResourceArchive archive(disk);
    Stage(archive);
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
    EXPECT_TRUE(archive.CommitLeftFilesPending());
  }
  EXPECT_EQ(RecoverArchive(disk, Archive()), RecoveryResult::unfinished);
  EXPECT_EQ(ReadWholeFile(Game() + "readme.txt"), (Bytes{'o', 'l', 'd'}));
  ResourceArchive refused(disk);
  EXPECT_FALSE(refused.OpenForUpdate(Archive(), /*journaled=*/true))
      << "a new update over an unfinished one";
  disk.failRenames = false;
  EXPECT_EQ(RecoverArchive(disk, Archive()), RecoveryResult::rolledForward);
  ExpectPlainFilesNew("completed by recovery");
  EXPECT_EQ(ReadWholeFile(Archive()), committed);
}

// Each update stages under names of its own, so that two updates of installations sharing a
// folder never take each other's staged files.
TEST_F(StagedFilesJournalTest, EveryUpdateStagesUnderNamesOfItsOwn) {
  std::string first;
  std::string second;
  for (std::string* name : {&first, &second}) {
    ResourceArchive archive(files_);
    Stage(archive);
    *name = archive.StagingNameOf("readme.txt");
    EXPECT_TRUE(name->starts_with("readme.txt.") && name->ends_with(".updating")) << *name;
    EXPECT_EQ(name->size(), std::string("readme.txt.12345678.updating").size()) << *name;
    archive.Close();
    files_.RemoveTree(Game());
  }
  EXPECT_NE(first, second);
}

// A staged-file list that does not check out is no reason to remove or rename anything, before
// or after the commit.
TEST_F(StagedFilesJournalTest, AStagedFileListThatCannotBeTrustedChangesNothing) {
  struct Case {
    const char* name;
    std::function<std::vector<jf::StagedFile>(uint64_t nonce)> files;
  };
  auto named = [](std::vector<jf::StagedFile> files) {
    return [files](uint64_t) { return files; };
  };
  // One target under the staging name this journal gives it.
  auto ownStaging = [](std::string target) {
    return [target](uint64_t nonce) {
      return std::vector<jf::StagedFile>{{jf::StagingNameOf(target, nonce), target}};
    };
  };
  const Case cases[] = {
      {"a name that climbs out of the installation", named({{"../outside.txt", "readme.txt"}})},
      {"an absolute name", named({{"readme.txt.updating", "/etc/passwd"}})},
      {"a name with a drive", named({{"C:readme.txt", "readme.txt"}})},
      {"an empty name", named({{"", "readme.txt"}})},
      {"a staging name the update would not give its target",
       named({{"docs/payload.txt", "readme.txt"}})},
      {"the staging name of an older journal", named({{"readme.txt.updating", "readme.txt"}})},
      {"the staging name of another journal",
       [](uint64_t nonce) {
         return std::vector<jf::StagedFile>{
             {jf::StagingNameOf("readme.txt", nonce + 1), "readme.txt"}};
       }},
      {"the base archive as a target", ownStaging("Data/Data.qlp")},
      {"the base archive as a target, spelt from the current folder",
       ownStaging("./Data/Data.qlp")},
      {"the patch archive as a target, with a trailing dot", ownStaging("Data/Patch0.qlp.")},
      {"the patch archive's journal as a target", ownStaging("data/patch0.qlp.journal")},
      {"a name longer than any path that opens",
       ownStaging(std::string(jf::kMaxStagedNameBytes, 'x'))},
      {"more files than an update stages",
       [](uint64_t nonce) {
         std::vector<jf::StagedFile> files;
         for (std::size_t i = 0; i <= jf::kMaxStagedFiles; ++i) {
           const std::string target = "f" + std::to_string(i);
           files.push_back({jf::StagingNameOf(target, nonce), target});
         }
         return files;
       }},
  };
  for (const bool committed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (committed ? ", committed" : ", before the commit"));
      if (committed) {
        CrashAfterCommit();
      } else {
        CrashBeforeCommitStaged();
      }
      // Something planted under the name the hostile list gives, so that a recovery that trusted
      // it would have something to rename or remove.
      const std::vector<jf::StagedFile> hostile = c.files(Nonce());
      for (const jf::StagedFile& file : hostile) {
        if (file.staging.empty() || file.staging.find(':') != std::string::npos ||
            file.staging.starts_with("..") || hostile.size() > 1) {
          continue;
        }
        WriteWholeFile(Game() + file.staging, "planted");
      }
      WriteWholeFile(Game() + "Data/Data.qlp", "base");
      ReplaceStagedList(hostile);
      const auto before = files_.FilesBelow(Game());

      EXPECT_EQ(RecoverArchive(files_, Archive()), RecoveryResult::damaged);
      EXPECT_EQ(files_.FilesBelow(Game()), before);
      files_.RemoveTree(Game());
    }
  }
}

// A committed journal completes plain files only in the installation folder it was written for:
// not from another installation that reaches the archive's folder through a link (it would take
// the staged files for renamed already), and never for an archive that a user merely inspects
// elsewhere. A rollback only removes staged files that are there, so it runs from anywhere.
TEST_F(StagedFilesJournalTest, PlainFilesAreTouchedOnlyInTheJournalsOwnInstallation) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "before the commit");
    if (committed) {
      CrashAfterCommit();
    } else {
      CrashBeforeCommitStaged();
    }
    const Bytes archive = ReadWholeFile(Archive());
    const Bytes journal = ReadWholeFile(Journal());

    // The same archive and journal under another name, outside any installation.
    const std::string loose = At("downloads/x.qlp");
    WriteWholeFile(loose, archive);
    WriteWholeFile(loose + kJournalSuffix, journal);
    const auto gameBefore = files_.FilesBelow(Game());
    EXPECT_EQ(RecoverArchive(files_, loose), RecoveryResult::outsideInstallation);
    EXPECT_EQ(ReadWholeFile(loose), archive);
    EXPECT_TRUE(files_.Exists(loose + kJournalSuffix));
    EXPECT_EQ(files_.FilesBelow(Game()), gameBefore);

    // The archive's folder as another installation sees it: the same bytes, reached from a
    // folder of another identity that holds none of the staged files (a link to the shared Data
    // folder plays the same).
    const std::string other = At("other/");
    files_.MakeFolders(other);
    WriteWholeFile(other + "readme.txt", "other's");
    ASSERT_TRUE(files_.Rename(Game() + "Data", other + "Data"));
    const auto otherBefore = files_.FilesBelow(other);
    if (committed) {
      EXPECT_EQ(RecoverArchive(files_, other + "Data/Patch0.qlp"),
                RecoveryResult::otherInstallation);
      EXPECT_EQ(files_.FilesBelow(other), otherBefore);
      ResourceArchive refused(files_);
      EXPECT_FALSE(refused.OpenForUpdate(other + "Data/Patch0.qlp", /*journaled=*/true));
      // Another folder shared as well, with a staged file in it: finding that file proves
      // nothing, and the journal is still refused.
      ASSERT_TRUE(files_.Rename(Game() + "docs", other + "docs"));
      const auto sharedBefore = files_.FilesBelow(other);
      EXPECT_EQ(RecoverArchive(files_, other + "Data/Patch0.qlp"),
                RecoveryResult::otherInstallation);
      EXPECT_EQ(files_.FilesBelow(other), sharedBefore);
      ASSERT_TRUE(files_.Rename(other + "docs", Game() + "docs"));
      // Back in its own installation, reached through a path with "." and doubled separators,
      // the journal finishes its work there.
      ASSERT_TRUE(files_.Rename(other + "Data", Game() + "Data"));
      EXPECT_EQ(RecoverArchive(files_, Game() + "Data/.//Patch0.qlp"),
                RecoveryResult::rolledForward);
      ExpectPlainFilesNew("completed in its own installation");
    } else {
      EXPECT_EQ(RecoverArchive(files_, other + "Data/Patch0.qlp"), RecoveryResult::rolledBack);
      EXPECT_EQ(ReadWholeFile(other + "Data/Patch0.qlp"), original_);
      EXPECT_EQ(ReadWholeFile(other + "readme.txt"),
                Bytes(std::string_view("other's").begin(), std::string_view("other's").end()));
      EXPECT_EQ(files_.FilesBelow(Game()).count("readme.txt"), 1u) << "the game's own file";
    }
    files_.RemoveTree(Game());
    files_.RemoveTree(other);
    files_.RemoveTree(At("downloads"));
  }
}

// After a restart a file system may give the installation folder another identity (a removable
// drive, a FUSE or network file system): a committed journal finds it by its full path and
// completes the update.
TEST_F(StagedFilesJournalTest, AnInstallationWithANewIdentityAtItsPathIsCompleted) {
  CrashAfterCommit();
  const std::string moved = At("moved/");
  ASSERT_TRUE(files_.Rename(Game(), moved));
  files_.MakeFolders(Game());
  for (const std::string& entry : files_.Tree(moved)) {
    const std::size_t separator = entry.find('/');
    if (separator == std::string::npos || separator + 1 == entry.size()) {
      ASSERT_TRUE(files_.Rename(moved + entry, Game() + entry)) << entry;
    }
  }
  EXPECT_EQ(RecoverArchive(files_, Archive()), RecoveryResult::rolledForward);
  ExpectPlainFilesNew("completed under a new identity");
}

// A recovery that put every staged file in place and lost the power before it retired the
// journal, on a file system that then gives the installation folder another identity: no staged
// file is left to find, but the folder stands where the journal's installation stood, and the
// journal is retired.
TEST_F(StagedFilesJournalTest, ARecoveryCutAfterItsLastRenameIsFinishedUnderANewIdentity) {
  CrashAfterCommit();
  {
    platform::File journal(files_);
    ASSERT_TRUE(journal.Open(Journal(), platform::open_flags::modeRead));
    uint8_t start[journal_format::kFirstRecordAt];
    const auto header = journal_format::NewestHeader(start, journal.Read(start, sizeof start));
    ASSERT_TRUE(header);
    const auto contents = ReadJournal(journal, *header);
    ASSERT_TRUE(contents && !contents->staged.empty());
    EXPECT_EQ(PutStagedFilesInPlace(files_, Game(), contents->staged), std::nullopt);
  }
  const std::string moved = At("moved/");
  ASSERT_TRUE(files_.Rename(Game(), moved));
  files_.MakeFolders(Game());
  for (const std::string& entry : files_.Tree(moved)) {
    const std::size_t separator = entry.find('/');
    if (separator == std::string::npos || separator + 1 == entry.size()) {
      ASSERT_TRUE(files_.Rename(moved + entry, Game() + entry)) << entry;
    }
  }
  ASSERT_NE(files_.IdentityOf(Game()), std::nullopt);
  EXPECT_EQ(RecoverArchive(files_, Archive()), RecoveryResult::rolledForward);
  EXPECT_FALSE(files_.Exists(Journal()));
  ExpectPlainFilesNew("finished in the same place");
}

// A folder's file number is one only on its volume: another installation on another drive may
// have the same number, and is not the journal's.
TEST_F(StagedFilesJournalTest, AFileNumberCountsOnlyOnItsVolume) {
  CrashAfterCommit();
  const std::string other = At("other/");
  files_.MakeFolders(other);
  ASSERT_TRUE(files_.Rename(Game() + "Data", other + "Data"));
  const auto otherIdentity = files_.IdentityOf(other);
  ASSERT_TRUE(otherIdentity);
  // The journal as if written in `other` on another volume, its path unknown.
  Bytes journal = ReadWholeFile(other + "Data/Patch0.qlp" + kJournalSuffix);
  for (std::size_t copy = 0; copy < jf::kHeaderCopies; ++copy) {
    uint8_t* sector = journal.data() + copy * jf::kSectorSize;
    auto header = jf::DecodeHeader(sector);
    if (!header) continue;
    header->installation = {otherIdentity->volume + 1, otherIdentity->low, 0};
    jf::EncodeHeader(*header, sector);
  }
  WriteWholeFile(other + "Data/Patch0.qlp" + kJournalSuffix, journal);
  const auto before = files_.FilesBelow(other);
  EXPECT_EQ(RecoverArchive(files_, other + "Data/Patch0.qlp"), RecoveryResult::otherInstallation);
  EXPECT_EQ(files_.FilesBelow(other), before);
}

TEST(InstallationFolderTest, OnlyAnInstallationsPatchArchiveHasOne) {
  const struct {
    const char* archive;
    std::optional<std::string> installation;
  } rows[] = {
      {"Data/Patch0.qlp", "./"},
      {"./Data/Patch0.qlp", "./"},
      {"../Data/Patch0.qlp", "../"},
      {"game/Data/./Patch0.qlp", "game/"},
      {"game/Data//Patch0.qlp", "game/"},
      {"./game//./Data/Patch0.qlp", "game/"},
      {"game\\DATA\\patch0.QLP", "game/"},
      {"/home/p/game/Data/Patch0.qlp", "/home/p/game/"},
      {"C:\\Games\\g\\Data/Patch0.qlp", "C:/Games/g/"},
      {"\\\\server\\share\\Data\\Patch0.qlp", "\\\\server/share/"},
      {"x.qlp", std::nullopt},
      {"Downloads/x.qlp", std::nullopt},
      {"Downloads/Patch0.qlp", std::nullopt},
      {"game/Data/../Patch0.qlp", std::nullopt},
      {"game/Data/Patch0.qlp/", "game/"},
      {"Data/Data.qlp", std::nullopt},
      // 運 is DF 5C in GBK: its trail byte is no separator where the system reads names in a
      // double-byte code page (platform/FolderPath.h); in a Western one DF is a letter of its own.
      {"games/\xDF\x5C\\Data/Patch0.qlp",
       platform::IsLeadByte('\xDF') ? "games/\xDF\x5C/" : "games/\xDF/"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(InstallationFolderOf(row.archive), row.installation) << row.archive;
}

// A journal written before plain files were staged (version 1: no state, its checksum four
// bytes earlier) is still rolled back.
TEST_F(ArchiveJournalTest, AVersion1JournalIsStillRolledBack) {
  Bytes changed = original_;
  std::fill(changed.begin() + kData, changed.begin() + kData + 3000, 0xEE);
  WriteWholeFile(ArchivePath(), changed);
  const Bytes journal = archive_testing::InOlderLayout(
      archive_testing::MakeJournal(original_, {{0, kData}, {kData, 3000}}),
      jf::kFormatVersionWithoutStaging);
  WriteWholeFile(JournalPath(), journal);
  EXPECT_EQ(RecoverArchive(files_, ArchivePath()), RecoveryResult::rolledBack);
  EXPECT_EQ(ReadWholeFile(ArchivePath()), original_);
}

// A journal of the version before (one header, staged files named "<target>.updating") is still
// rolled back or completed.
TEST_F(StagedFilesJournalTest, AVersion2JournalIsStillRecovered) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "before the commit");
    if (committed) {
      CrashAfterCommit();
    } else {
      CrashBeforeCommitStaged();
    }
    const uint64_t nonce = Nonce();
    std::vector<jf::StagedFile> older;
    for (const std::string& target : kTargets) {
      older.push_back({target + ".updating", target});
      ASSERT_TRUE(
          files_.Rename(Game() + jf::StagingNameOf(target, nonce), Game() + older.back().staging));
    }
    ReplaceStagedList(older);
    WriteWholeFile(Journal(), archive_testing::InOlderLayout(ReadWholeFile(Journal()),
                                                             jf::kFormatVersionOneHeader));
    if (committed) {
      // It recorded no installation: it is at home only where one of its staged files is, not in
      // another installation that shares the archive's folder.
      const std::string other = At("other/");
      files_.MakeFolders(other);
      ASSERT_TRUE(files_.Rename(Game() + "Data", other + "Data"));
      EXPECT_EQ(RecoverArchive(files_, other + "Data/Patch0.qlp"),
                RecoveryResult::otherInstallation);
      ASSERT_TRUE(files_.Rename(other + "Data", Game() + "Data"));
      files_.RemoveTree(other);
    }
    EXPECT_EQ(RecoverArchive(files_, Archive()),
              committed ? RecoveryResult::rolledForward : RecoveryResult::rolledBack);
    if (committed) {
      ExpectPlainFilesNew("completed");
    } else {
      ExpectBefore("rolled back");
    }
    files_.RemoveTree(Game());
  }
}

// A power loss may leave any one write of the journal torn, part new and part old, even inside a
// sector: its header copies included. The update, stopped at that write for good, is recovered
// to before it or, once its commit had been written whole, to after it.
TEST_F(StagedFilesJournalTest, ATornJournalWriteIsRecoveredToBeforeOrAfter) {
  int torn = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    testing_support::FaultInjectionFileSystem disk(files_);
    bool committed = false;
    {
      ResourceArchive archive(disk);
      disk.Plan({.failAt = k,
                 .calls = testing_support::fault_calls::kWrite,
                 .fault = testing_support::Fault::tornWrite,
                 .persistent = true});
      try {
        Stage(archive);
        archive.header.version = 9;
        committed = archive.CommitIndex() && !archive.CommitLeftFilesPending();
      } catch (const platform::FileError&) {
      }
    }
    if (!disk.Fired()) {
      ASSERT_TRUE(committed);
      break;
    }
    const std::string failure = disk.FirstFailure();
    if (disk.FirstFailedPath().ends_with(kJournalSuffix)) ++torn;
    disk.PassThrough();
    const RecoveryResult result = RecoverArchive(files_, Archive());
    if (files_.Exists(Game() + "readme.txt") &&
        ReadWholeFile(Game() + "readme.txt") != Bytes{'o', 'l', 'd'}) {
      ExpectPlainFilesNew("recovered after a torn " + failure);
      EXPECT_NE(ReadWholeFile(Archive()), original_);
    } else {
      EXPECT_NE(result, RecoveryResult::rolledForward) << failure;
      ExpectBefore("recovered after a torn " + failure);
    }
    EXPECT_FALSE(files_.Exists(Journal())) << Describe(result);
    files_.RemoveTree(Game());
  }
  // The first record, the list, every count, the commit and both invalidations.
  EXPECT_GE(torn, 8);
}

// A power loss while an archive is created leaves the file it was being built in; recovery, which
// runs before anything looks at the archive, removes it.
TEST_F(ArchiveJournalTest, AnArchiveCutShortInItsCreationLeavesNothingAfterRecovery) {
  for (const bool archiveThere : {false, true}) {
    SCOPED_TRACE(archiveThere ? "beside an archive" : "alone");
    if (archiveThere) WriteOriginal();
    WriteWholeFile(ArchivePath() + kCreatingSuffix, Bytes(4096, 0));
    EXPECT_EQ(RecoverArchive(files_, ArchivePath()), RecoveryResult::nothing);
    EXPECT_FALSE(files_.Exists(ArchivePath() + kCreatingSuffix));
    EXPECT_EQ(files_.Exists(ArchivePath()), archiveThere);
  }
}

TEST_F(ArchiveJournalTest, AJournalAlreadyBesideTheArchiveIsNeverReplaced) {
  WriteOriginal();
  WriteWholeFile(JournalPath(), Bytes(600, 0));  // appears between recovery and open
  ResourceArchive archive(files_);
  ASSERT_TRUE(archive.OpenForUpdate(ArchivePath()));
  platform::File& file = archive.FileForReading();
  EXPECT_EQ(ArchiveJournal::Begin(files_, ArchivePath(), file), nullptr);
  EXPECT_EQ(ReadWholeFile(JournalPath()), Bytes(600, 0));
  EXPECT_EQ(ReadWholeFile(ArchivePath()), original_);
}

TEST_F(ArchiveJournalTest, AnArchiveInUseByAnotherUpdateIsLeftAlone) {
  CrashBeforeCommit();
  const Bytes crashed = ReadWholeFile(CrashPath());
  platform::File holder(files_);
  ASSERT_TRUE(holder.Open(CrashPath(), archive_format::kUpdateFlags));
  EXPECT_EQ(RecoverArchive(files_, CrashPath()), RecoveryResult::inUse);
  holder.Close();
  EXPECT_EQ(ReadWholeFile(CrashPath()), crashed);
  EXPECT_TRUE(files_.Exists(CrashPath() + kJournalSuffix));
}

}  // namespace
