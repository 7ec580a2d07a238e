// The recovery that runs before every update: what an interrupted update or archive creation left
// beside an archive is checked, then rolled back, completed or kept.
#include "archive/journal/JournalRecovery.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/journal/JournalFormat.h"
#include "archive/journal/JournalSteps.h"
#include "platform/FolderPath.h"

namespace archive {

using namespace journal_format;

namespace {

// Why a journal's staged-file list may not be acted on from `archivePath`, if it may not. The
// list must belong to an installation's patch archive and name no archive of the archive's own
// folder (which an update never stages or removes; see IsTrustedTarget). A committed list is
// completed only in its own installation folder: the one whose identity (volume and file number)
// the journal recorded or, since a file system may give a folder another number once mounted again
// (a removable drive, a FUSE or network file system after a restart), the one at the full path it
// recorded. Another installation that reaches the archive's folder through a link has neither, and
// would take the staged files for renamed already; finding one of them proves nothing, as it may
// reach that file's folder through a link too. Only a journal that recorded neither (written before
// they were recorded) is taken to be at home where one of its staged files is (a removal stages
// none). A rollback only removes staged files that are there, and no removal, so it runs anywhere.
std::optional<RecoveryResult> StagedFilesRefused(platform::FileSystem& fs,
                                                 const std::string& archivePath,
                                                 const Header& header,
                                                 const std::vector<StagedFile>& staged) {
  if (staged.empty()) return std::nullopt;
  const std::optional<std::string> installation = InstallationFolderOf(archivePath);
  if (!installation) return RecoveryResult::outsideInstallation;
  if (!std::all_of(staged.begin(), staged.end(),
                   [](const StagedFile& file) { return IsTrustedTarget(file.target); })) {
    return RecoveryResult::damaged;
  }
  if (header.state != State::committed) return std::nullopt;
  const Installation& recorded = header.installation;
  if (header.version == kFormatVersion && (recorded.file != 0 || recorded.place != 0)) {
    const Installation here = InstallationAt(fs, *installation);
    const bool sameFolder =
        recorded.file != 0 && here.volume == recorded.volume && here.file == recorded.file;
    const bool samePlace = recorded.place != 0 && here.place == recorded.place;
    if (sameFolder || samePlace) return std::nullopt;
    return RecoveryResult::otherInstallation;
  }
  // A removal stages nothing to find (and its empty staging name would find the folder itself).
  for (const StagedFile& file : staged) {
    if (!file.IsRemoval() && fs.Exists(*installation + file.staging)) return std::nullopt;
  }
  return RecoveryResult::otherInstallation;
}

}  // namespace

RecoveryResult RecoverArchive(platform::FileSystem& fs, const std::string& archivePath) {
  using namespace platform::open_flags;
  // An archive whose creation was cut short leaves the file it was built in; nothing else is
  // ever written under that name, and the next creation starts afresh.
  if (const std::string building = archivePath + kCreatingSuffix; fs.Exists(building)) {
    fs.RemoveFile(building);
  }
  const std::string journalPath = archivePath + kJournalSuffix;
  if (!fs.Exists(journalPath)) return RecoveryResult::nothing;

  // The update's own lock: while another updater holds the archive its journal is alive.
  platform::File archive(fs);
  const bool archiveOpen = archive.Open(archivePath, archive_format::kUpdateFlags);
  if (!archiveOpen && fs.Exists(archivePath)) return RecoveryResult::inUse;

  platform::File journal(fs);
  if (!journal.Open(journalPath, modeReadWrite | shareExclusive)) return RecoveryResult::damaged;
  uint8_t start[kFirstRecordAt];
  const std::optional<Header> header = NewestHeader(start, journal.Read(start, sizeof start));
  if (!header) {
    // Never counted a record, or already invalidated after a complete update: the archive holds
    // nothing that this journal could give back.
    journal.Close();
    if (!fs.RemoveFile(journalPath)) return RecoveryResult::damaged;
    fs.SyncFolder(platform::FolderOf(journalPath));
    return RecoveryResult::discardedInvalid;
  }
  // A valid journal without its archive: the archive was removed or replaced behind our back.
  if (!archiveOpen) return RecoveryResult::damaged;
  // Everything is checked before the first write.
  const std::optional<JournalContents> contents = ReadJournal(journal, *header);
  if (!contents) return RecoveryResult::damaged;
  if (const auto refused = StagedFilesRefused(fs, archivePath, *header, contents->staged)) {
    return *refused;
  }
  const std::string installationFolder = InstallationFolderOf(archivePath).value_or("");
  if (header->state == State::committed) {
    // The archive was written and flushed before the commit; what may be missing is the staged
    // files' renames.
    if (PutStagedFilesInPlace(fs, installationFolder, contents->staged, /*firstRun=*/false)) {
      return RecoveryResult::unfinished;
    }
    archive.Close();
    RetireJournal(fs, journal, journalPath, *header);
    return RecoveryResult::rolledForward;
  }
  if (!RestoreArchive(journal, archive, *header, *contents)) return RecoveryResult::damaged;
  archive.Close();
  RemoveStagedFiles(fs, installationFolder, contents->staged);
  RetireJournal(fs, journal, journalPath, *header);
  return RecoveryResult::rolledBack;
}

const char* Describe(RecoveryResult result) {
  switch (result) {
    case RecoveryResult::nothing:
      return "no interrupted update";
    case RecoveryResult::rolledBack:
      return "an interrupted update was undone";
    case RecoveryResult::rolledForward:
      return "an interrupted update past its commit was completed";
    case RecoveryResult::discardedInvalid:
      return "a journal that protected nothing was deleted";
    case RecoveryResult::damaged:
      return "the journal cannot be trusted; nothing was changed";
    case RecoveryResult::otherInstallation:
      return "the journal is another installation's; nothing was changed";
    case RecoveryResult::outsideInstallation:
      return "the journal lies beside no installation's archive; nothing was changed";
    case RecoveryResult::unfinished:
      return "a file of a committed update is still in use; the journal stays for the next run";
    case RecoveryResult::inUse:
      return "another program has the archive open; nothing was done";
  }
  return "?";
}

}  // namespace archive
