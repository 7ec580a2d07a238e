// The fixtures of the rollback journal's tests: an archive of four files in memory, an update of
// it, and the archive and journal that a crash right before the commit leaves; and an
// installation whose update also stages plain files beside their targets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "archive/ResourceArchive.h"
#include "archive/journal/ArchiveJournal.h"
#include "archive/journal/JournalFormat.h"
#include "archive/journal/JournalRecovery.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "archive/testing/JournalTestFiles.h"
#include "platform/LittleEndian.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"

namespace journal_testing {

using archive_testing::kData;
using archive_testing::RecordsOf;
using testing_support::Bytes;
using testing_support::SampleBytes;
namespace jf = journal_format;

using archive::Describe;

// The header that counts in `journal`, decoded, and where it lies.
inline std::pair<jf::Header, std::size_t> NewestHeaderOf(const Bytes& journal) {
  const std::size_t at = archive_testing::NewestHeaderAt(journal);
  std::optional<jf::Header> header = jf::DecodeHeader(journal.data() + at);
  if (!header) throw std::runtime_error("no valid header");
  return {*header, at};
}

// Four stored files with varied bytes, at the start of the data area, back to back.
inline Bytes OriginalArchive(uint32_t seed = 1) {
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
  std::string JournalPath() const { return ArchivePath() + archive::kJournalSuffix; }
  std::string CrashPath() const { return At("crash/a.qlp"); }

  void WriteOriginal() { WriteWholeFile(ArchivePath(), original_); }

  // Replaces a in place, shrinks b, grows c (into the range b gave up), adds a file (into the
  // range c gave up) and one behind the archive's end. `beforeCommit` runs once everything but
  // the commit is written.
  void Update(archive::ResourceArchive& archive,
              const std::function<void()>& beforeCommit = nullptr) {
    WriteFiles(archive);
    if (beforeCommit) beforeCommit();
    archive.header.version = 9;
    ASSERT_TRUE(archive.CommitIndex());
  }
  void WriteFiles(archive::ResourceArchive& archive) {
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
    archive::ResourceArchive archive(files_);
    EXPECT_TRUE(archive.OpenForUpdate(ArchivePath(), archive::Journaling::unjournaled));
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
      archive::ResourceArchive archive(disk);
      ASSERT_TRUE(archive.OpenForUpdate(ArchivePath(), archive::Journaling::journaled));
      WriteFiles(archive);
      disk.Plan({.failAt = 1, .persistent = true});
    }
    disk.PassThrough();
    files_.MakeFolders(At("crash"));
    ASSERT_TRUE(files_.Rename(ArchivePath(), CrashPath()));
    ASSERT_TRUE(files_.Rename(JournalPath(), CrashPath() + archive::kJournalSuffix));
  }

  testing_support::MemoryFileSystem files_;
  Bytes original_ = OriginalArchive();
};

// The plain files of an update, staged beside their targets: removed by a rollback, in the
// process or by recovery, and put in place only after the commit, by the commit itself or, when a
// target was in use, by the next recovery.
class StagedFilesJournalTest : public ArchiveJournalTest {
 protected:
  std::string Game() const { return At("game/"); }
  std::string Archive() const { return Game() + "Data/Patch0.qlp"; }
  std::string Journal() const { return Archive() + archive::kJournalSuffix; }
  const std::vector<std::string> kTargets = {"readme.txt", "docs/new.txt"};

  // The installation before the update.
  virtual void MakeInstallation() {
    files_.MakeFolders(Game() + "Data");
    files_.MakeFolders(Game() + "docs");
    WriteWholeFile(Archive(), original_);
    WriteWholeFile(Game() + "readme.txt", "old");
  }
  // The plain files the update removes, recorded after its staged files.
  virtual std::vector<jf::StagedFile> Removals() const { return {}; }
  // The installation before the update, and the update written up to its commit: the archive's
  // files placed, both plain files staged under the names the journal gives them.
  void Stage(archive::ResourceArchive& archive) {
    MakeInstallation();
    ASSERT_TRUE(archive.OpenForUpdate(Archive(), archive::Journaling::journaled));
    std::vector<jf::StagedFile> staged;
    for (const std::string& target : kTargets)
      staged.push_back({archive.StagingNameOf(target), target});
    for (const jf::StagedFile& removal : Removals())
      staged.push_back(removal);
    archive.RecordStagedFiles(staged);
    WriteFiles(archive);
    WriteWholeFile(Game() + staged[0].staging, "new readme");
    WriteWholeFile(Game() + staged[1].staging, "new doc");
  }
  // The update staged, then the disk gone for good, so that closing cannot roll back: what a
  // crash right before the commit leaves.
  void CrashBeforeCommitStaged() {
    testing_support::FaultInjectionFileSystem disk(files_);
    archive::ResourceArchive archive(disk);
    Stage(archive);
    disk.Plan({.failAt = 1, .persistent = true});
  }
  // The update committed, but not one staged file put in place and nothing removed: what a crash
  // right after the commit point leaves.
  void CrashAfterCommit() {
    testing_support::FaultInjectionFileSystem disk(files_);
    disk.failRenames = true;
    disk.failRemovals = true;
    archive::ResourceArchive archive(disk);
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

}  // namespace journal_testing
