// The rollback journal of an archive update: an update stopped at any moment (a crash, a killed
// process, a full disk) leaves the archive as it was before or as it is after, never in between.
//
// Before the archive changes, the original bytes of every range about to be overwritten are saved
// in a journal beside it (the archive's path plus ".journal") and made durable, and only then is
// the header's record count raised to cover them. The archive is written only in ranges that
// counted records hold (or beyond its original length, which a rollback cuts off). Once the
// update is written and flushed, the journal is invalidated and deleted. A journal found later
// means the update did not finish: recovery puts the saved bytes back and the original length.
// doc/journal-format.md has the format and the order of writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/journal/JournalFormat.h"
#include "platform/File.h"

namespace archive {

class ArchiveJournal {
 public:
  // Creates the journal of the archive at `archivePath`, open in `archive` for reading and
  // writing (Begin only reads it: its length and the samples), its two header copies zero: it
  // protects nothing yet, and costs the disk no more than those 1,024 bytes until its first
  // record. The caller saves the header and the whole index
  // region (Protect(archive, 0, archive_format::kDataStart)) as that first record before anything
  // else is recorded or written (ResourceArchive does). The journal is created exclusively:
  // null when it cannot be created, as when one left by an earlier update is there, which is
  // never replaced. Throws platform::FileError; a journal this call made is then removed again.
  static std::unique_ptr<ArchiveJournal> Begin(platform::FileSystem& fs,
                                               const std::string& archivePath,
                                               const platform::File& archive);
  ~ArchiveJournal();
  ArchiveJournal(const ArchiveJournal&) = delete;
  ArchiveJournal& operator=(const ArchiveJournal&) = delete;

  // Whether every byte of [offset, offset + length) below the original length is saved.
  bool Protects(uint64_t offset, uint64_t length) const;
  // Saves the original bytes of every part of [offset, offset + length) below the original
  // length that no record holds yet, as one record per part, flushes them, then raises the count
  // and flushes again: afterwards the range may be overwritten. Nothing at all when the range is
  // already protected. Reads through `archive`, so its position moves. Throws FileError.
  void Protect(platform::File& archive, uint64_t offset, uint64_t length);

  // The name the plain file `target` is staged under in this update (StagingNameOf with this
  // journal's nonce): no other update, of this installation or of another sharing a folder with
  // it, stages under the same name.
  std::string StagingNameOf(const std::string& target) const;
  // Records the plain files that the update writes under staging names, before the first of
  // them is created, so that a rollback removes them and a completion puts them in place, and
  // the plain files it removes (an empty staging name: see StagedFile::IsRemoval), which the
  // completion removes after the renames and a rollback leaves. Once per journal, before the
  // commit, and only for an installation's patch archive (see InstallationFolderOf); every
  // staging name is StagingNameOf its target. Throws FileError, with nothing recorded, for a list
  // that recovery would not trust: more than journal_format::kMaxStagedFiles files, a name
  // DecodeStagedFiles refuses, or a removal's target that IsTrustedTarget refuses.
  void RecordStagedFiles(std::vector<journal_format::StagedFile> files);

  // The update is complete: flushes the archive, then invalidates and deletes the journal. With
  // staged files or removals, first marks the journal committed (the commit point: from here on
  // recovery completes the update instead of undoing it), then renames every staged file over
  // its target, removes the removals' targets and syncs their folders (PutStagedFilesInPlace).
  // False when a staged file could not be put in place (in use, read-only): the journal is kept,
  // committed, and the next recovery completes the update. A removal's target the system will
  // not remove stays, and does not keep the journal.
  bool Finish(platform::File& archive);
  // Undoes the update through `archive`: every saved range restored, newest first, the original
  // length restored, the archive flushed, the staged files removed, then the journal invalidated
  // and deleted. False, with nothing changed and the journal kept, when the journal does not read
  // back as written, or when the update was committed already (recovery completes it).
  bool RollBack(platform::File& archive);

  uint64_t originalLength() const { return header_.originalLength; }
  // Whether Finish passed the commit point.
  bool Committed() const { return committed_; }
  const std::string& path() const { return path_; }

 private:
  ArchiveJournal(platform::FileSystem& fs, std::string path,
                 std::optional<std::string> installationFolder);
  void AppendRecord(platform::File& archive, uint64_t offset, uint64_t length);
  // Flushes the records appended last, then raises the header's count by `count` and flushes
  // again: the records protect from then on.
  void CountRecords(uint32_t count);
  // Writes the header into the copy after the one written last, with the next sequence number,
  // and flushes: torn by a power loss, that copy fails its checksum and the other one holds.
  void WriteHeader();
  void Retire();

  platform::FileSystem& fs_;
  std::string path_;
  platform::File file_;
  journal_format::Header header_;
  uint64_t end_ = journal_format::kFirstRecordAt;  // where the next record goes
  std::map<uint64_t, uint64_t> saved_;             // protected ranges, start to end, disjoint
  std::optional<std::string> installationFolder_;
  std::vector<journal_format::StagedFile> staged_;
  bool folderSynced_ = false;
  bool committed_ = false;
  bool retired_ = false;
};

}  // namespace archive
