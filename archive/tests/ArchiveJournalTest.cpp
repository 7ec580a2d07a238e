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
#include "archive/journal/JournalSteps.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "archive/testing/JournalTestFiles.h"
#include "archive/tests/ArchiveJournalFixture.h"
#include "platform/LittleEndian.h"
#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

using namespace journal_testing;

TEST_F(ArchiveJournalTest, AJournaledUpdateWritesTheSameArchiveAndLeavesNoJournal) {
  const Bytes expected = Updated();
  ASSERT_NE(expected, original_);
  WriteOriginal();
  archive::ResourceArchive archive(files_);
  ASSERT_TRUE(archive.OpenForUpdate(ArchivePath(), archive::Journaling::journaled));
  Update(archive, [&] { EXPECT_TRUE(files_.Exists(JournalPath())) << "the update is journaled"; });
  archive.Close();
  EXPECT_EQ(ReadWholeFile(ArchivePath()), expected);
  EXPECT_FALSE(files_.Exists(JournalPath()));
}

TEST_F(ArchiveJournalTest, AnUpdateClosedBeforeItsCommitIsUndone) {
  WriteOriginal();
  {
    archive::ResourceArchive archive(files_);
    ASSERT_TRUE(archive.OpenForUpdate(ArchivePath(), archive::Journaling::journaled));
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
  const Bytes journal = ReadWholeFile(CrashPath() + archive::kJournalSuffix);
  EXPECT_EQ(archive::RecoverArchive(files_, CrashPath()), archive::RecoveryResult::rolledBack);
  EXPECT_EQ(ReadWholeFile(CrashPath()), original_);
  WriteWholeFile(CrashPath() + archive::kJournalSuffix, journal);
  EXPECT_EQ(archive::RecoverArchive(files_, CrashPath()), archive::RecoveryResult::rolledBack);
  EXPECT_EQ(ReadWholeFile(CrashPath()), original_);
  EXPECT_FALSE(files_.Exists(CrashPath() + archive::kJournalSuffix));
  EXPECT_EQ(archive::RecoverArchive(files_, CrashPath()), archive::RecoveryResult::nothing);
}

TEST_F(ArchiveJournalTest, EveryOverwrittenByteIsSavedOnceAndNothingPastTheOriginalEnd) {
  CrashBeforeCommit();
  const Bytes journal = ReadWholeFile(CrashPath() + archive::kJournalSuffix);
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

// A record dropped from the catalogue is missing from the index the commit writes, and back after
// a rollback, in the process or by recovery after a crash; its range is free for the placements
// that follow it.
TEST_F(ArchiveJournalTest, AForgottenRecordLeavesTheIndexOnlyAtTheCommit) {
  archive::ResourceArchive closed(files_);
  EXPECT_FALSE(closed.Forget("Data/b")) << "no archive open";
  enum class End { closed, crashed, committed };
  for (const End end : {End::closed, End::crashed, End::committed}) {
    SCOPED_TRACE(static_cast<int>(end));
    WriteOriginal();
    testing_support::FaultInjectionFileSystem disk(files_);
    {
      archive::ResourceArchive archive(disk);
      ASSERT_TRUE(archive.OpenForUpdate(ArchivePath(), archive::Journaling::journaled));
      EXPECT_TRUE(archive.Forget("DATA/B")) << "found by its name key";
      EXPECT_FALSE(archive.Forget("Data/b")) << "forgotten already";
      EXPECT_FALSE(archive.Forget("Data/none"));
      EXPECT_EQ(archive.Find("Data/b"), std::nullopt);
      const archive::PlaceResult placed = archive.PlaceFile("Data/new", 4000);
      ASSERT_TRUE(placed);
      EXPECT_EQ(placed.offset(), kData + 3000) << "b's range is free";
      const Bytes bytes = SampleBytes(4000, 21);
      archive.Write(bytes.data(), bytes.size());
      if (end == End::crashed) disk.Plan({.failAt = 1, .persistent = true});
      if (end == End::committed) {
        archive.header.version = 9;
        ASSERT_TRUE(archive.CommitIndex());
      }
    }
    disk.PassThrough();
    if (end == End::crashed) {
      ASSERT_TRUE(files_.Exists(JournalPath()));
      EXPECT_EQ(archive::RecoverArchive(files_, ArchivePath()),
                archive::RecoveryResult::rolledBack);
    }
    const Bytes after = ReadWholeFile(ArchivePath());
    if (end != End::committed) {
      EXPECT_EQ(after, original_);
      continue;
    }
    EXPECT_EQ(archive_testing::IndexOf(after),
              (std::vector<archive::ArchiveIndexEntry>{{"Data/a", kData, 3000},
                                                       {"Data/new", kData + 3000, 4000},
                                                       {"Data/c", kData + 8000, 2000},
                                                       {"Data/d", kData + 10000, 3000}}));
    EXPECT_EQ(after.size(), original_.size());
    EXPECT_FALSE(files_.Exists(JournalPath()));
  }
}

TEST_F(ArchiveJournalTest, AJournaledOpenRecoversFirstAndRefusesWhatItCannotRecover) {
  CrashBeforeCommit();
  archive::ResourceArchive archive(files_);
  ASSERT_TRUE(archive.OpenForUpdate(CrashPath(), archive::Journaling::journaled));
  archive.Close();
  EXPECT_EQ(ReadWholeFile(CrashPath()), original_);

  CrashBeforeCommit();
  Bytes journal = ReadWholeFile(CrashPath() + archive::kJournalSuffix);
  journal.back() ^= 1;
  WriteWholeFile(CrashPath() + archive::kJournalSuffix, journal);
  const Bytes crashed = ReadWholeFile(CrashPath());
  EXPECT_FALSE(archive.OpenForUpdate(CrashPath(), archive::Journaling::journaled));
  EXPECT_EQ(ReadWholeFile(CrashPath()), crashed);
}

TEST_F(StagedFilesJournalTest, ARollbackRemovesTheStagedFilesAndTheCommitPutsThemInPlace) {
  {
    archive::ResourceArchive archive(files_);
    Stage(archive);
    archive.Close();
  }
  ExpectBefore("closed before the commit");

  CrashBeforeCommitStaged();
  ASSERT_TRUE(files_.Exists(Journal()));
  EXPECT_EQ(archive::RecoverArchive(files_, Archive()), archive::RecoveryResult::rolledBack);
  ExpectBefore("recovered after a crash before the commit");

  {
    archive::ResourceArchive archive(files_);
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
    archive::ResourceArchive archive(disk);
    Stage(archive);
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
    EXPECT_TRUE(archive.CommitLeftFilesPending());
  }
  EXPECT_EQ(archive::RecoverArchive(disk, Archive()), archive::RecoveryResult::unfinished);
  EXPECT_EQ(ReadWholeFile(Game() + "readme.txt"), (Bytes{'o', 'l', 'd'}));
  archive::ResourceArchive refused(disk);
  EXPECT_FALSE(refused.OpenForUpdate(Archive(), archive::Journaling::journaled))
      << "a new update over an unfinished one";
  disk.failRenames = false;
  EXPECT_EQ(archive::RecoverArchive(disk, Archive()), archive::RecoveryResult::rolledForward);
  ExpectPlainFilesNew("completed by recovery");
  EXPECT_EQ(ReadWholeFile(Archive()), committed);
}

// A staged file that another program takes away between the update's writing it and its commit
// (a virus scanner that quarantines it) was never put in place: the commit says files are left,
// and the journal stays, so the update is never told as complete with the old file in place.
TEST_F(StagedFilesJournalTest, AStagedFileTakenAwayBeforeTheCommitLeavesTheUpdateUnfinished) {
  archive::ResourceArchive archive(files_);
  Stage(archive);
  ASSERT_TRUE(files_.RemoveFile(Game() + archive.StagingNameOf("readme.txt")));
  archive.header.version = 9;
  ASSERT_TRUE(archive.CommitIndex());
  EXPECT_TRUE(archive.CommitLeftFilesPending()) << "the old readme.txt is still in place";
  EXPECT_TRUE(files_.Exists(Journal()));
  EXPECT_EQ(ReadWholeFile(Game() + "readme.txt"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(ReadWholeFile(Game() + "docs/new.txt"), (Bytes{'n', 'e', 'w', ' ', 'd', 'o', 'c'}))
      << "the other staged file is put in place all the same";
}

// A staged-file list that does not check out is no reason to remove or rename anything, before
// or after the commit. A removal (an empty staging name) names its target under the same rules as
// a staged file, never a staged file and never a file another entry names, and only a current
// journal holds one.
TEST_F(StagedFilesJournalTest, AStagedFileListThatCannotBeTrustedChangesNothing) {
  struct Case {
    const char* name;
    std::function<std::vector<jf::StagedFile>(uint64_t nonce)> files;
    uint32_t version = jf::kFormatVersion;  // of the journal the list is put in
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
      {"an empty target", ownStaging("")},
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
      {"a removal of no name", named({{"", ""}})},
      {"a removal that climbs out of the installation", named({{"", "../outside.txt"}})},
      {"a removal with a '..' component", named({{"", "docs/../readme.txt"}})},
      {"a removal of an absolute name", named({{"", "/etc/passwd"}})},
      {"a removal with a drive", named({{"", "C:readme.txt"}})},
      {"a removal of a stream", named({{"", "readme.txt:stream"}})},
      {"a removal of the patch archive", named({{"", "Data/Patch0.qlp"}})},
      {"a removal of the base archive, spelt otherwise", named({{"", "data\\DATA.QLP."}})},
      {"a removal of the journal", named({{"", "Data/Patch0.qlp.journal"}})},
      {"a removal of a name Windows cannot hold", named({{"", "docs/aux.txt"}})},
      {"a removal of this journal's staged file",
       [](uint64_t nonce) {
         return std::vector<jf::StagedFile>{{jf::StagingNameOf("readme.txt", nonce), "readme.txt"},
                                            {"", jf::StagingNameOf("readme.txt", nonce)}};
       }},
      {"a removal of a staged file, in capitals", named({{"", "README.TXT.UPDATING"}})},
      {"a removal of a staged file, with a trailing dot", named({{"", "x.updating."}})},
      {"a removal of a file the list stages",
       [](uint64_t nonce) {
         return std::vector<jf::StagedFile>{{jf::StagingNameOf("readme.txt", nonce), "readme.txt"},
                                            {"", "./README.txt"}};
       }},
      {"two removals of one file", named({{"", "docs/old.txt"}, {"", "DOCS\\old.txt."}})},
      {"a removal in a journal of the version before",
       named({{"readme.txt.updating", "readme.txt"}, {"", "docs/old.txt"}}),
       jf::kFormatVersionOneHeader},
  };
  for (const bool committed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (committed ? ", committed" : ", before the commit"));
      if (committed) {
        CrashAfterCommit();
      } else {
        CrashBeforeCommitStaged();
      }
      // Something planted under each name the hostile list gives, staged file or removal's
      // target, so that a recovery that trusted it would have something to rename or remove.
      const std::vector<jf::StagedFile> hostile = c.files(Nonce());
      WriteWholeFile(Game() + "Data/Data.qlp", "base");
      for (const jf::StagedFile& file : hostile) {
        const std::string& planted = file.IsRemoval() ? file.target : file.staging;
        if (planted.empty() || planted.find(':') != std::string::npos ||
            planted.starts_with("..") || hostile.size() > 2 || files_.Exists(Game() + planted)) {
          continue;
        }
        WriteWholeFile(Game() + planted, "planted");
      }
      ReplaceStagedList(hostile);
      if (c.version != jf::kFormatVersion) {
        WriteWholeFile(Journal(),
                       archive_testing::InOlderLayout(ReadWholeFile(Journal()), c.version));
      }
      const auto before = files_.FilesBelow(Game());

      EXPECT_EQ(archive::RecoverArchive(files_, Archive()), archive::RecoveryResult::damaged);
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
    WriteWholeFile(loose + archive::kJournalSuffix, journal);
    const auto gameBefore = files_.FilesBelow(Game());
    EXPECT_EQ(archive::RecoverArchive(files_, loose), archive::RecoveryResult::outsideInstallation);
    EXPECT_EQ(ReadWholeFile(loose), archive);
    EXPECT_TRUE(files_.Exists(loose + archive::kJournalSuffix));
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
      EXPECT_EQ(archive::RecoverArchive(files_, other + "Data/Patch0.qlp"),
                archive::RecoveryResult::otherInstallation);
      EXPECT_EQ(files_.FilesBelow(other), otherBefore);
      archive::ResourceArchive refused(files_);
      EXPECT_FALSE(
          refused.OpenForUpdate(other + "Data/Patch0.qlp", archive::Journaling::journaled));
      // Another folder shared as well, with a staged file in it: finding that file proves
      // nothing, and the journal is still refused.
      ASSERT_TRUE(files_.Rename(Game() + "docs", other + "docs"));
      const auto sharedBefore = files_.FilesBelow(other);
      EXPECT_EQ(archive::RecoverArchive(files_, other + "Data/Patch0.qlp"),
                archive::RecoveryResult::otherInstallation);
      EXPECT_EQ(files_.FilesBelow(other), sharedBefore);
      ASSERT_TRUE(files_.Rename(other + "docs", Game() + "docs"));
      // Back in its own installation, reached through a path with "." and doubled separators,
      // the journal finishes its work there.
      ASSERT_TRUE(files_.Rename(other + "Data", Game() + "Data"));
      EXPECT_EQ(archive::RecoverArchive(files_, Game() + "Data/.//Patch0.qlp"),
                archive::RecoveryResult::rolledForward);
      ExpectPlainFilesNew("completed in its own installation");
    } else {
      EXPECT_EQ(archive::RecoverArchive(files_, other + "Data/Patch0.qlp"),
                archive::RecoveryResult::rolledBack);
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
  EXPECT_EQ(archive::RecoverArchive(files_, Archive()), archive::RecoveryResult::rolledForward);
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
    const auto contents = archive::ReadJournal(journal, *header);
    ASSERT_TRUE(contents && !contents->staged.empty());
    EXPECT_EQ(archive::PutStagedFilesInPlace(files_, Game(), contents->staged, /*firstRun=*/false),
              std::nullopt);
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
  EXPECT_EQ(archive::RecoverArchive(files_, Archive()), archive::RecoveryResult::rolledForward);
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
  Bytes journal = ReadWholeFile(other + "Data/Patch0.qlp" + archive::kJournalSuffix);
  for (std::size_t copy = 0; copy < jf::kHeaderCopies; ++copy) {
    uint8_t* sector = journal.data() + copy * jf::kSectorSize;
    auto header = jf::DecodeHeader(sector);
    if (!header) continue;
    header->installation = {otherIdentity->volume + 1, otherIdentity->low, 0};
    jf::EncodeHeader(*header, sector);
  }
  WriteWholeFile(other + "Data/Patch0.qlp" + archive::kJournalSuffix, journal);
  const auto before = files_.FilesBelow(other);
  EXPECT_EQ(archive::RecoverArchive(files_, other + "Data/Patch0.qlp"),
            archive::RecoveryResult::otherInstallation);
  EXPECT_EQ(files_.FilesBelow(other), before);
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
  EXPECT_EQ(archive::RecoverArchive(files_, ArchivePath()), archive::RecoveryResult::rolledBack);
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
      EXPECT_EQ(archive::RecoverArchive(files_, other + "Data/Patch0.qlp"),
                archive::RecoveryResult::otherInstallation);
      ASSERT_TRUE(files_.Rename(other + "Data", Game() + "Data"));
      files_.RemoveTree(other);
    }
    EXPECT_EQ(
        archive::RecoverArchive(files_, Archive()),
        committed ? archive::RecoveryResult::rolledForward : archive::RecoveryResult::rolledBack);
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
      archive::ResourceArchive archive(disk);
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
    if (disk.FirstFailedPath().ends_with(archive::kJournalSuffix)) ++torn;
    disk.PassThrough();
    const archive::RecoveryResult result = archive::RecoverArchive(files_, Archive());
    if (files_.Exists(Game() + "readme.txt") &&
        ReadWholeFile(Game() + "readme.txt") != Bytes{'o', 'l', 'd'}) {
      ExpectPlainFilesNew("recovered after a torn " + failure);
      EXPECT_NE(ReadWholeFile(Archive()), original_);
    } else {
      EXPECT_NE(result, archive::RecoveryResult::rolledForward) << failure;
      ExpectBefore("recovered after a torn " + failure);
    }
    EXPECT_FALSE(files_.Exists(Journal())) << Describe(result);
    files_.RemoveTree(Game());
  }
  // The first record, the list, every count, the commit and both invalidations.
  EXPECT_GE(torn, 8);
}

// An update that also removes plain files: a file whose folders it leaves empty, one whose folder
// it empties inside a folder that keeps a file, one beside a file that stays, one in the folder a
// staged file lands in, names already missing, and folders at a removal's name, which stay.
class RemovalsJournalTest : public StagedFilesJournalTest {
 protected:
  void MakeInstallation() override {
    StagedFilesJournalTest::MakeInstallation();
    WriteWholeFile(Game() + "old/sub/gone.txt", "gone");
    WriteWholeFile(Game() + "maps/level/gone.bin", "gone");
    WriteWholeFile(Game() + "maps/keep.bin", "kept");
    WriteWholeFile(Game() + "keep/a.txt", "a");
    WriteWholeFile(Game() + "keep/b.txt", "b");
    WriteWholeFile(Game() + "docs/old.txt", "old doc");
    WriteWholeFile(Game() + "shaders/inner/x.fx", "x");
    files_.MakeFolders(Game() + "empty");
  }
  std::vector<jf::StagedFile> Removals() const override {
    return {{"", "old/sub/gone.txt"}, {"", "maps/level/gone.bin"},
            {"", "keep/a.txt"},       {"", "docs/old.txt"},
            {"", "never.txt"},        {"", "missing/deep.txt"},
            {"", "shaders"},          {"", "empty"}};
  }

  // Every file and folder of the installation, with the files' bytes.
  struct Installation {
    std::vector<std::string> tree;
    std::map<std::string, Bytes> files;
    bool operator==(const Installation&) const = default;
  };
  Installation Now() const { return {files_.Tree(Game()), files_.FilesBelow(Game())}; }
  // The installation before the update.
  Installation Before() {
    files_.RemoveTree(Game());
    MakeInstallation();
    Installation before = Now();
    files_.RemoveTree(Game());
    return before;
  }
  // Puts `installation` back into the installation folder, which stays the same folder (the
  // journal holds its identity).
  void Restore(const Installation& installation) {
    for (const std::string& entry : files_.Tree(Game())) {
      const std::size_t separator = entry.find('/');
      if (separator == std::string::npos || separator + 1 == entry.size()) {
        files_.RemoveTree(Game() + entry);
      }
    }
    for (const std::string& entry : installation.tree) {
      if (entry.ends_with('/')) files_.MakeFolders(Game() + entry);
    }
    for (const auto& [name, bytes] : installation.files)
      WriteWholeFile(Game() + name, bytes);
  }
  // The update complete: the staged files in place, every removal's target that was a file gone
  // with the folders it left empty, the folders at removals' names and every other file kept, no
  // staged file and no journal left.
  void ExpectAfter(const std::string& when) {
    EXPECT_EQ(
        files_.Tree(Game()),
        (std::vector<std::string>{"Data/", "Data/Patch0.qlp", "docs/", "docs/new.txt", "empty/",
                                  "keep/", "keep/b.txt", "maps/", "maps/keep.bin", "readme.txt",
                                  "shaders/", "shaders/inner/", "shaders/inner/x.fx"}))
        << when;
    EXPECT_EQ(ReadWholeFile(Game() + "readme.txt"),
              Bytes(std::string_view("new readme").begin(), std::string_view("new readme").end()))
        << when;
    EXPECT_EQ(ReadWholeFile(Game() + "keep/b.txt"), Bytes{'b'}) << when;
    EXPECT_EQ(ReadWholeFile(Game() + "shaders/inner/x.fx"), Bytes{'x'}) << when;
  }
};

TEST_F(RemovalsJournalTest, TheCommitRemovesAndARollbackLeavesEveryTarget) {
  const Installation before = Before();
  {
    archive::ResourceArchive archive(files_);
    Stage(archive);
    archive.Close();
  }
  EXPECT_EQ(Now(), before) << "closed before the commit";
  files_.RemoveTree(Game());

  CrashBeforeCommitStaged();
  EXPECT_EQ(archive::RecoverArchive(files_, Archive()), archive::RecoveryResult::rolledBack);
  EXPECT_EQ(Now(), before) << "recovered after a crash before the commit";
  files_.RemoveTree(Game());

  {
    archive::ResourceArchive archive(files_);
    Stage(archive);
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
    EXPECT_FALSE(archive.CommitLeftFilesPending());
  }
  ExpectAfter("committed");
  const Bytes committed = ReadWholeFile(Archive());
  files_.RemoveTree(Game());

  // A target the system will not remove at the commit (held open, in a folder that refuses it)
  // stays where it is, and the update completes: unlike a staged file that cannot be put in
  // place, a removal left undone leaves the new release whole, and waiting for it would refuse
  // every later update of the installation.
  testing_support::FaultInjectionFileSystem disk(files_);
  disk.failRemovals = true;
  {
    archive::ResourceArchive archive(disk);
    Stage(archive);
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
    EXPECT_FALSE(archive.CommitLeftFilesPending());
  }
  EXPECT_TRUE(files_.Exists(Game() + "keep/a.txt")) << "the file the system kept";
  EXPECT_EQ(ReadWholeFile(Archive()), committed);
  // The journal was retired (its header copies zeroed); this disk refused its deletion too, and
  // the next recovery only deletes it.
  disk.failRemovals = false;
  const archive::RecoveryResult next = archive::RecoverArchive(disk, Archive());
  EXPECT_TRUE(next == archive::RecoveryResult::nothing ||
              next == archive::RecoveryResult::discardedInvalid);
  EXPECT_TRUE(files_.Exists(Game() + "keep/a.txt"));
  EXPECT_EQ(ReadWholeFile(Archive()), committed);
}

// A recovery of a committed update that removes files, cut after any one of its changes, by a
// killed process or a power loss, is finished by the next one; and a recovery run once more, its
// journal back as a cut before the journal's deletion would leave it, changes nothing.
TEST_F(RemovalsJournalTest, ARecoveryCutAtAnyStepEndsWithTheRemovalsDone) {
  using testing_support::CrashFileSystem;
  CrashAfterCommit();
  const Installation crashed = Now();
  const Bytes journal = ReadWholeFile(Journal());
  ASSERT_TRUE(files_.Exists(Game() + "old/sub/gone.txt"));
  for (const CrashFileSystem::Loss loss :
       {CrashFileSystem::Loss::none, CrashFileSystem::Loss::unflushedWrites,
        CrashFileSystem::Loss::allButTheNewest}) {
    int cuts = 0;
    for (int k = 1;; ++k) {
      const std::string when = "loss " + std::to_string(static_cast<int>(loss)) +
                               ", recovery cut after change " + std::to_string(k);
      Restore(crashed);
      CrashFileSystem cut(k, loss, CrashFileSystem::Ending::throwKilled, files_);
      const testing_support::RunEnd end = testing_support::RunUntilKilled(
          cut, [&] { return static_cast<int>(archive::RecoverArchive(cut, Archive())); });
      const archive::RecoveryResult again = archive::RecoverArchive(files_, Archive());
      EXPECT_TRUE(again == archive::RecoveryResult::rolledForward ||
                  again == archive::RecoveryResult::nothing ||
                  again == archive::RecoveryResult::discardedInvalid)
          << when << ": " << Describe(again);
      ExpectAfter(when);
      EXPECT_EQ(archive::RecoverArchive(files_, Archive()), archive::RecoveryResult::nothing)
          << when;
      if (HasFailure()) return;
      if (!end.killed) {
        EXPECT_EQ(end.exitCode, static_cast<int>(archive::RecoveryResult::rolledForward)) << when;
        break;
      }
      ++cuts;
    }
    // The renames, every removal and the folders they empty, the syncs, the journal's
    // invalidation.
    EXPECT_GE(cuts, 14) << static_cast<int>(loss);
  }
  WriteWholeFile(Journal(), journal);
  EXPECT_EQ(archive::RecoverArchive(files_, Archive()), archive::RecoveryResult::rolledForward);
  ExpectAfter("recovered again");
}

// A removal's target that recovery would refuse (an archive or journal of the archive's folder, a
// name Windows reads otherwise, a staged file) is refused before it is recorded: the commit would
// remove it, and a crash after the commit would leave a journal that no recovery completes.
TEST_F(RemovalsJournalTest, ARemovalRecoveryWouldRefuseIsNeverRecorded) {
  const Installation before = Before();
  for (const char* target : {"Data/Patch0.qlp", "./data/PATCH0.QLP.journal", "Data/Data.qlp ",
                             "docs/aux.txt", "readme.txt.Updating", "docs/../readme.txt", ""}) {
    SCOPED_TRACE(target);
    archive::ResourceArchive archive(files_);
    MakeInstallation();
    ASSERT_TRUE(archive.OpenForUpdate(Archive(), archive::Journaling::journaled));
    EXPECT_THROW(archive.RecordStagedFiles({{"", "keep/a.txt"}, {"", target}}),
                 platform::FileError);
    archive.Close();
    EXPECT_EQ(Now(), before);
    files_.RemoveTree(Game());
  }
}

// A journal that recorded no installation folder is at home only where one of its staged files
// is: a removal stages nothing, and finds nothing, in another installation that shares the
// archive's folder.
TEST_F(RemovalsJournalTest, ARemovalIsNoSignOfHome) {
  CrashAfterCommit();
  Bytes journal = ReadWholeFile(Journal());
  for (std::size_t copy = 0; copy < jf::kHeaderCopies; ++copy) {
    uint8_t* sector = journal.data() + copy * jf::kSectorSize;
    auto header = jf::DecodeHeader(sector);
    if (!header) continue;
    header->installation = {};
    jf::EncodeHeader(*header, sector);
  }
  WriteWholeFile(Journal(), journal);
  const std::string other = At("other/");
  WriteWholeFile(other + "keep/a.txt", "other's");
  WriteWholeFile(other + "old/sub/gone.txt", "other's");
  ASSERT_TRUE(files_.Rename(Game() + "Data", other + "Data"));
  const auto before = files_.Tree(other);
  EXPECT_EQ(archive::RecoverArchive(files_, other + "Data/Patch0.qlp"),
            archive::RecoveryResult::otherInstallation);
  EXPECT_EQ(files_.Tree(other), before);
  ASSERT_TRUE(files_.Rename(other + "Data", Game() + "Data"));
  EXPECT_EQ(archive::RecoverArchive(files_, Archive()), archive::RecoveryResult::rolledForward);
  ExpectAfter("completed at home, where its staged files are");
}

// A power loss while an archive is created leaves the file it was being built in; recovery, which
// runs before anything looks at the archive, removes it.
TEST_F(ArchiveJournalTest, AnArchiveCutShortInItsCreationLeavesNothingAfterRecovery) {
  for (const bool archiveThere : {false, true}) {
    SCOPED_TRACE(archiveThere ? "beside an archive" : "alone");
    if (archiveThere) WriteOriginal();
    WriteWholeFile(ArchivePath() + archive::kCreatingSuffix, Bytes(4096, 0));
    EXPECT_EQ(archive::RecoverArchive(files_, ArchivePath()), archive::RecoveryResult::nothing);
    EXPECT_FALSE(files_.Exists(ArchivePath() + archive::kCreatingSuffix));
    EXPECT_EQ(files_.Exists(ArchivePath()), archiveThere);
  }
}

TEST_F(ArchiveJournalTest, AJournalAlreadyBesideTheArchiveIsNeverReplaced) {
  WriteOriginal();
  WriteWholeFile(JournalPath(), Bytes(600, 0));  // appears between recovery and open
  archive::ResourceArchive archive(files_);
  ASSERT_TRUE(archive.OpenForUpdate(ArchivePath(), archive::Journaling::unjournaled));
  const platform::File& file = archive.FileForReading();
  EXPECT_EQ(archive::ArchiveJournal::Begin(files_, ArchivePath(), file), nullptr);
  EXPECT_EQ(ReadWholeFile(JournalPath()), Bytes(600, 0));
  EXPECT_EQ(ReadWholeFile(ArchivePath()), original_);
}

TEST_F(ArchiveJournalTest, AnArchiveInUseByAnotherUpdateIsLeftAlone) {
  CrashBeforeCommit();
  const Bytes crashed = ReadWholeFile(CrashPath());
  platform::File holder(files_);
  ASSERT_TRUE(holder.Open(CrashPath(), archive_format::kUpdateFlags));
  EXPECT_EQ(archive::RecoverArchive(files_, CrashPath()), archive::RecoveryResult::inUse);
  holder.Close();
  EXPECT_EQ(ReadWholeFile(CrashPath()), crashed);
  EXPECT_TRUE(files_.Exists(CrashPath() + archive::kJournalSuffix));
}

}  // namespace
