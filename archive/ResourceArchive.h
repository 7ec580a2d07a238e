// One resource archive: its header, its file and, once opened for update, its catalogue.
//
// Use for an update: OpenForUpdate, then per file PlaceFile and a write of exactly `size` bytes
// through Write from where PlaceFile left it, then set header.version, CommitIndex, and Close.
// The index on disk changes only at CommitIndex. Opened with a journal (see ArchiveJournal.h),
// every byte below the archive's original length is saved before it is overwritten, so an update
// stopped at any point is undone: by Close when the commit did not happen, or by RecoverArchive
// in the next run when the process died. Without one, an update stopped before the commit leaves
// bytes written under the old index.
//
// Opening reports failure with false and never throws. Every later failure of the file layer is
// platform::FileError, which nothing here catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveCatalogue.h"
#include "archive/ArchiveFormat.h"
#include "archive/journal/JournalFormat.h"
#include "archive/journal/JournalRecovery.h"
#include "platform/File.h"
#include "platform/FileFailure.h"

namespace archive {

class ArchiveJournal;

// What placing files costs the disk, in bytes, beyond the bytes written: how much the archive file
// grows, and how many original bytes the update's journal saves before they are overwritten.
struct PlacementCost {
  // The largest end of any placement less the file's current length; 0 when none ends beyond it.
  uint64_t growth = 0;
  // The header and index region (0 to 0x200014, cut at the length), which the journal's first
  // record holds, and every byte below the current length that a placement overwrites, each byte
  // counted once however many placements cover it. Bytes at or beyond the length cost nothing:
  // a rollback cuts them off. The journal's own record and header bytes come on top.
  uint64_t saved = 0;

  bool operator==(const PlacementCost&) const = default;
};

// Whether an update of an archive keeps a journal (see ArchiveJournal.h). Every caller says which:
// an update without one that stops before its commit leaves bytes written under the old index,
// so only a caller that can lose the archive (a scratch copy, a test of the placement) does
// without.
enum class Journaling {
  journaled,    // an earlier update is recovered first, and every write is journaled
  unjournaled,  // nothing is recovered or journaled; durable only once Flush returns
};

// Why OpenForUpdate refused an archive.
enum class OpenRefusal {
  none,               // opened
  cannotOpen,         // the file cannot be opened for writing (`failure` says why)
  damaged,            // the header or the index cannot be trusted (`detail` says what)
  updateUnfinished,   // a journal of an earlier update could not be recovered (`recovery`)
  inUse,              // another program has the archive open for writing: another update
  journalNotCreated,  // the update's journal cannot be made (`failure` says why)
};

// What OpenForUpdate did. True when the archive is open for update.
struct OpenResult {
  OpenResult() = default;
  OpenResult(OpenRefusal refusal, std::string detail)
      : refusal(refusal), detail(std::move(detail)) {}

  OpenRefusal refusal = OpenRefusal::none;
  // In English, for the log: what was wrong ("the index size is negative", "the archive holds
  // 12 bytes, fewer than a header"), or the system's reason.
  std::string detail;
  platform::FileFailure failure;                      // cannotOpen, journalNotCreated
  RecoveryResult recovery = RecoveryResult::nothing;  // updateUnfinished

  explicit operator bool() const { return refusal == OpenRefusal::none; }
};

class ResourceArchive {
 public:
  explicit ResourceArchive(platform::FileSystem& fs = platform::SystemFileSystem());
  // Closes as Close does.
  ~ResourceArchive();
  ResourceArchive(const ResourceArchive&) = delete;
  ResourceArchive& operator=(const ResourceArchive&) = delete;

  // As last read or written. The caller sets `version` before CommitIndex.
  ArchiveHeader header{};

  // Whether the archive is open for update: from a successful OpenForUpdate until Close.
  bool IsOpen() const { return file_.IsOpen(); }
  // The archive's file while it is open for update, to read the bytes of its records (the base
  // of a delta entry, a check of what was written): read only, since every write goes through
  // Write, which journals it. Reading moves the position that PlaceFile left, so it never comes
  // between a PlaceFile and the writes of that file.
  const platform::File& FileForReading() const { return file_; }

  // Reads the 20-byte header into `header` through a file of its own, opened read-only with
  // full sharing. True when all 20 bytes were read; nothing in them is checked. A short file
  // leaves the bytes it had in the front of `header`.
  bool ReadHeader(const std::string& path);

  // Replaces the file at `path` by a new archive of `version`: header, the notice's record, a
  // zeroed index region and the 54-byte notice, 2,097,226 bytes in all. The archive is written
  // as `path` + kCreatingSuffix and renamed over `path` once complete, so a symbolic link at
  // `path` is replaced, never written through. `header` is set first. False, with `path` as it
  // was, when the file cannot be created or renamed into place, or when `path` leads to something
  // that is not a regular file (a folder, a pipe, a device).
  bool CreateEmpty(const std::string& path, uint32_t version);

  // Opens `path` for reading and writing (others may only read) and loads the catalogue from
  // the index. False, with the file closed and the catalogue empty, when the file cannot be
  // opened, holds fewer than 20 bytes, or has an index that cannot be trusted: an index of at
  // least one record that overlaps the header or of which no whole record can be read where the
  // header puts it; an index size that is negative or larger than the index region, or a record
  // with a negative offset or size, an end past 2^31 - 1, data below the data area, or data that
  // overlaps another record's (a later record of the same name is not counted). A partial last
  // record and records past the end of the file are ignored; of records whose names differ only
  // in the case of ASCII letters the first wins.
  //
  // With Journaling::journaled, an interrupted earlier update of `path` is recovered first, and
  // the update's journal is created (see ArchiveJournal::Begin). The open is refused (false) when
  // the earlier journal is damaged or the archive is in use, or when the journal cannot be
  // created. Every write of the update is then journaled.
  //
  // The answer says why a refused open was refused (OpenRefusal), in words for the log.
  OpenResult OpenForUpdate(const std::string& path, Journaling journaling);

  // Makes room for `size` bytes under `name` (see ArchiveCatalogue::Place) and seeks the file to
  // where they go; writes nothing to the archive. Refused, with the reason and with catalogue and
  // position unchanged, for the reasons PlaceRefusal lists. In a journaled update the original
  // bytes of the placed range are saved first.
  // With OldBytes::kept the name's previous bytes are not written over (unless nothing else has
  // room): a file made from its previous version then costs the journal nothing.
  PlaceResult PlaceFile(const std::string& name, int32_t size,
                        OldBytes oldBytes = OldBytes::mayBeOverwritten);

  // Whether PlaceFile would accept every one of `files` (name and size), placed in this order
  // (so the index, which a new name can only join while fewer than 16384 are recorded, can then
  // be written). The position of the first that would be refused, or nothing when all fit; then,
  // given `cost`, also what the placements cost the disk (see PlacementCost). Changes nothing,
  // in the catalogue or the file; `cost` is left as it was when one is refused.
  struct Placement {
    std::string name;
    int64_t size;
    OldBytes oldBytes = OldBytes::mayBeOverwritten;
  };
  std::optional<std::size_t> FirstRefusedPlacement(const std::vector<Placement>& files,
                                                   PlacementCost* cost = nullptr);

  // In a journaled update, the name the plain file `target` is staged under: its own name and a
  // tag of this update's journal (see ArchiveJournal::StagingNameOf). Throws FileError;
  // std::logic_error when the update is not journaled.
  std::string StagingNameOf(const std::string& target);
  // In a journaled update, records the plain files the update writes under staging names, before
  // the first of them is created: a rollback removes them, the commit renames them over their
  // targets (see ArchiveJournal). Beside them the list takes the plain files the update removes:
  // an entry with an empty staging name (StagedFile::IsRemoval) whose target the commit removes
  // after the renames, with the folders above it that this leaves empty (never the installation
  // folder); a rollback leaves it. A removal's target is a file or a link (a folder or anything
  // else at its name stays, a name already gone is no error), never a name another entry stages
  // or removes, and never a staging name. Names are relative to the installation folder, the
  // folder that holds the archive's folder; each staging name is StagingNameOf its target. Once
  // per update. Throws FileError, recording nothing, for a list recovery would not trust (see
  // ArchiveJournal::RecordStagedFiles); std::logic_error when the update is not journaled.
  void RecordStagedFiles(std::vector<journal_format::StagedFile> files);

  // Writes `size` bytes at the position of the file. In a journaled update the original bytes of
  // the range are saved first when PlaceFile has not saved them already. Throws FileError. While a
  // placed file is written, every few MiB are handed to the system's write-back (its tail when
  // the next file is placed), so that the flush of the commit finds little left to write.
  void Write(const void* data, std::size_t size);

  // Writes of placed files from several threads at once: each thread writes the range a
  // PlaceFile gave its file, at the range's own offsets, while the caller goes on placing the
  // next files. WritePlaced writes `size` bytes at `offset` (journaled as Write is), StartWriteBack
  // hands a written part of a file still being written to the system's write-back, and
  // PlacedFileWritten tells, in placement order, that a file is whole: its part from `from` to
  // `end` not yet handed over joins the range of the files whole before it when it lies right
  // behind them, as PlaceFile joins them. These three and PlaceFile may run at the same time;
  // nothing else may while a placed file is still being written. Throw FileError.
  void WritePlaced(uint64_t offset, const void* data, std::size_t size);
  void StartWriteBack(uint64_t offset, uint64_t length);
  void PlacedFileWritten(uint64_t from, uint64_t end);
  // How much of a placed file is written before it goes to write-back.
  static constexpr uint64_t kWriteBackBytes = 4u << 20;

  // Writes the header (with `indexSize` for the records) and the index from the catalogue,
  // directly behind each other at offset 0. Index bytes behind the new index are left as they
  // were. False, writing nothing, when the catalogue holds more than 16384 records. In a
  // journaled update this is the commit: the archive is flushed, the staged files recorded by
  // RecordStagedFiles are renamed over their targets, the removals' targets removed, and the
  // journal is deleted. The caller flushes the staged files and syncs their folders before.
  // Should a staged file not be put in place or a target not be removed (in use, read-only), the
  // update is committed all the same, CommitLeftFilesPending tells, and the next run's recovery
  // completes it.
  bool CommitIndex();
  bool CommitLeftFilesPending() const { return filesPending_; }

  // Makes what was written durable. A journaled commit does this by itself; an update without a
  // journal is durable only once this returns. Throws FileError.
  void Flush();

  // Closes the file. A journaled update that was not committed is rolled back first; when that
  // fails too (the disk gone), its journal stays for RecoverArchive. Never throws.
  void Close() noexcept;

  // The catalogue in list order, the reserved extent "HeaderFileName" first.
  std::vector<ArchiveIndexEntry> Extents() const { return catalogue_.Extents(); }
  // The extent recorded under the name key of `name`, in the letter case the next commit writes.
  std::optional<ArchiveIndexEntry> Find(const std::string& name) const {
    return catalogue_.Find(name);
  }
  // Drops the record of `name` (found by its name key, as Find finds it) from the catalogue of
  // the archive open for update: true when it had one. Nothing is written until CommitIndex,
  // whose index then lacks it; a rollback brings it back, as the journal's first record holds the
  // whole index region. Its bytes stay in the file, as free space that later placements may take
  // (a journaled update saves them first, as any other bytes it overwrites). False, changing
  // nothing, when the archive is not open for update.
  bool Forget(const std::string& name);
  std::size_t NameCount() const { return catalogue_.NameCount(); }

 private:
  // Reads the header and the index of the open file into the catalogue; what cannot be trusted,
  // with the file closed, or nothing when all can.
  std::optional<std::string> LoadCatalogue();
  // The update's journal, begun when there is none yet (after a commit, further writes are a new
  // update). Throws FileError when it cannot be created.
  ArchiveJournal& Journal();
  // Journal(), its first record (the header and index region) saved: for every write of a record.
  ArchiveJournal& WritingJournal();
  // Saves [offset, offset + size) in the journal.
  void Protect(uint64_t offset, uint64_t size);

  // The written part of the placed files not yet handed to write-back: [from, to), the current
  // file's and those placed right before it, back to back. Only writes of placed files are
  // tracked (`placed`); the commit's writes are flushed at once anyway.
  struct WriteBackRange {
    bool placed = false;
    uint64_t from = 0;
    uint64_t to = 0;
  };

  platform::FileSystem* fs_;
  // Open from a successful OpenForUpdate until Close. Written only through Write and WritePlaced
  // (CommitIndex too), so that a journaled update saves every byte before it changes.
  platform::File file_;
  ArchiveCatalogue catalogue_;
  std::string path_;  // of the archive opened for update
  bool journaled_ = false;
  std::unique_ptr<ArchiveJournal> journal_;
  WriteBackRange writeBack_;
  // Taken by PlaceFile and the writes of placed files, which share the file's position.
  std::mutex fileUse_;
  // The files made whole through PlacedFileWritten not yet handed to write-back.
  WriteBackRange wholeFiles_;
  bool filesPending_ = false;
};

}  // namespace archive
