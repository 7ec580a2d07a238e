// The update of an installation: every entry of a package into the patch archive or a plain file,
// as one transaction that either commits whole or leaves the installation as it was.
//
// Apply goes through four steps, each in its own method, and ends in one place:
//   Begin   the package file opened, the archive held for update (journaled), the directory
//           reloaded under that hold, the releases resolved, the version checked again;
//   Plan    everything that can be known before the first write: a place for every entry, the
//           plain files staged and removed, the room on the disk, every delta's base; the
//           journal names the staging files;
//   Write   the entries inflated into their places (side by side on lanes), each staged file
//           handed to the flush batch once whole;
//   Commit  the staged files' bytes and names made durable, the removals forgotten, the new
//           version and the index written (the commit point), the staged files renamed.
// Whatever stops it on the way ends in Abandon, which undoes in the one order that keeps the
// promise; a kill or a power loss is undone by the next run's recovery (archive/journal/).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/ResourceArchive.h"
#include "archive/journal/JournalFormat.h"
#include "package/EntryWriter.h"
#include "package/PatchPackage.h"
#include "platform/File.h"

namespace package {

class InstallationUpdate final : public EntryWriter {
 public:
  // Whether Run checks the archive's version against the package's range once it holds the
  // archive for update (the dialog does: another patcher may have moved the version since its own
  // check). Tests and tools that apply a package to a prepared archive may leave it out.
  enum class VersionCheck { underTheUpdatesHold, none };

  InstallationUpdate(PatchPackage& package, VersionCheck versionCheck)
      : EntryWriter(package, /*intoArchive=*/true), versionCheck_(versionCheck) {}
  ~InstallationUpdate();

  // Updates the installation at `target` (a folder; a separator is appended when it ends in none;
  // empty is a std::invalid_argument) with the package, reloaded from its file: entries under
  // "Data/" or "Client/" go into the patch archive target + "Data/Patch0.qlp" at the place it
  // chooses, the others are staged as plain files beside their targets, and only at the commit
  // are the index, the new version and the staged files put in place (doc/journal-format.md).
  // Sends kEventEntryBegins before each entry, kEventProgress while its stream is inflated, and
  // kEventEntryApplied after an entry written and staged.
  //
  // Returns kResultApplied (1002) once committed. Whatever stops it before the commit leaves the
  // installation as it was: kResultCannotOpenForApply (1006), with no event sent, when the
  // package file cannot be opened (twice: once more to reload the directory);
  // kResultArchiveUnavailable (1007), with no event sent and nothing written, when the archive
  // cannot be opened for update; kResultBadPackage (1001) for a directory that cannot be loaded,
  // an entry that cannot land (before anything is written) or a damaged stream (StreamDamaged);
  // kResultWrongVersion (1009), with nothing written, when the archive's version, read under the
  // update's hold, no longer fits the package's range (VersionCheck::underTheUpdatesHold);
  // kResultNoRoom (1012), before the first write, when the disk cannot hold what the update adds
  // (RoomNeeded, RoomFree); kResultWrongBase (1010), with nothing written and WrongBase naming
  // the file and what is wrong with it, when a delta entry's base is missing or differs in size
  // or SHA-256 from the one the delta was made from, or no alternative of a file made from
  // several releases serves the installed file; kResultOutOfMemory; kResultEntryFailed (1005)
  // when an entry cannot be written; kResultIndexNotWritten (1008) when the index cannot be
  // written; a file-layer error, thrown as platform::FileError after the rollback. The walk stops
  // at the first entry that fails. After the commit, kResultEntryFailed when a plain file is
  // still staged (the next run puts it in place).
  //
  // A package made from several releases is resolved against the installation first. Its
  // removals go with the commit: plain files, and records of the patch archive whose name the
  // base archive does not hold (KeptRecords lists those kept).
  //
  // The inflate that writes a stream is its check: no stream is inflated twice. A caller checks
  // the directory first (PatchPackage::VerifyEntries); the transaction undoes whatever a damaged
  // stream found later had changed.
  int Apply(std::string target, ProgressCallback callback, void* callbackData);

  // After kResultWrongBase: the file as stored ("Data/a.dat"), and the file with what is wrong
  // with it ("Data/a.dat is missing").
  const std::string& wrongBaseFile() const { return wrongBaseFile_; }
  const std::string& wrongBase() const { return wrongBase_; }
  // After an update of a package made from several releases: the names whose patch archive
  // record it kept because the base archive holds them too (dropping the record would bring the
  // base archive's older bytes back).
  const std::vector<std::string>& KeptRecords() const { return keptRecords_; }
  // After kResultNoRoom: the bytes the update would add to the installation's disk, and the bytes
  // free there.
  uint64_t RoomNeeded() const { return roomNeeded_; }
  uint64_t RoomFree() const { return roomFree_; }
  // The patch archive as the update left it (closed once Apply returns).
  const archive::ResourceArchive& archive() const { return archive_; }

 private:
  int Begin(const std::string& target);
  int Plan(const std::string& target);
  int Write(const std::string& target);
  int Commit();
  // The end of an update that did not commit, in the order that keeps the promise (Close, then
  // the folders it made).
  void Abandon();
  // Lets go of everything the update holds: the flush batch (Windows refuses to remove a file held
  // open), the bases (mapped files), the package, and then the archive, whose close rolls back an
  // update that did not commit, staged files included.
  void Close();

  // Whether `entry` names the running patch, as Windows reads names, in the patch's folder.
  bool IsThePatch(const PackageEntry& entry, const std::string& target);
  // kResultApplied when every delta entry's base matches; kResultWrongBase, with wrongBaseFile_
  // and wrongBase_ set, when one does not; kResultOutOfMemory when a base could not be held to be
  // checked.
  int CheckDeltaBases();
  // kResultNoRoom when what the update adds to the disk (staged files, the archive's growth, the
  // journal's copies) is more than the disk has free.
  int CheckRoom(const std::string& target, const archive::PlacementCost& cost,
                const std::vector<journal_format::StagedFile>& staged);

  // kResultNoRoom, told with the figures.
  int FailForRoom(const std::string& folder);

  const VersionCheck versionCheck_;
  std::unique_ptr<platform::File> packageFile_;
  // The last entry of each plain file, as spelled: only its staged file is flushed (the earlier
  // ones are made anew), and the staged files are renamed in the order of their last entries.
  std::map<std::string, const PackageEntry*> lastEntryOf_;
  std::set<std::string> stagedIn_;                 // the folders of the staged files
  std::vector<std::string> archiveRemovals_;       // archive records the commit forgets
  std::unique_ptr<platform::FlushBatch> flushes_;  // the staged files' bytes, on their way
  // The patch's own name as Windows reads it, and its folder's identity once asked for.
  std::string patchName_;
  std::optional<std::optional<platform::FileIdentity>> patchFolder_;
  std::vector<std::string> keptRecords_;  // see KeptRecords
  uint64_t roomNeeded_ = 0;
  uint64_t roomFree_ = 0;
};

}  // namespace package
