// The steps that the live journal's rollback and commit and the recovery of a journal found on
// disk share: reading the counted records back, restoring the archive from them, putting the
// staged files in place or removing them, and retiring the journal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/journal/JournalFormat.h"
#include "platform/File.h"

namespace archive {

// Where one counted record's original bytes belong and where they are in the journal.
struct SavedRange {
  uint64_t offset;
  uint64_t length;
  uint64_t dataAt;
};

// What the counted records of a journal hold: the saved ranges of the archive and the staged
// plain files.
struct JournalContents {
  std::vector<SavedRange> ranges;
  std::vector<journal_format::StagedFile> staged;
};

// The counted records of the journal open in `journal`, read and checked: each lies inside the
// journal and passes its checksum, every saved range lies inside the original length, and at
// most one staged-file list is there, which decodes (see DecodeStagedFiles). Nothing when any
// check fails. File errors throw FileError.
std::optional<JournalContents> ReadJournal(platform::File& journal,
                                           const journal_format::Header& header);

// Checks the journal against the archive before anything is written: the archive is not shorter
// than its original length, and every sample of the header, with the records laid over it, still
// reads as it did when the journal began (so the journal belongs to this archive). Then restores
// the records newest first and the original length, and flushes the archive. False, with nothing
// written, when a check fails. The caller removes the staged files. File errors throw FileError.
bool RestoreArchive(platform::File& journal, platform::File& archive,
                    const journal_format::Header& header, const JournalContents& contents);

// Renames every staged file that is still there over its target (both below
// `installationFolder`), then removes the target of every removal, then syncs the folders of
// both. In a recovery (`firstRun` false) a staged file already gone was put in place before; in
// the commit of the update that staged it (`firstRun` true) nothing has been put in place yet, so
// a staged file gone (taken by another program) counts as one that could not replace its
// target, and the journal stays. A removal takes its target when that
// is a file or a link (the link itself, never what it leads to); a folder or anything else at the
// name stays, and a name already gone is no error. Then each folder above the target that is
// left empty goes too, walking up, up to but never the installation folder, and never a folder
// that holds anything or a link to one. A target the system will not remove stays: the update is
// whole without its removal. The path of the first target that could not be replaced, if any;
// the others are still renamed and removed. Running it again is harmless.
std::optional<std::string> PutStagedFilesInPlace(
    platform::FileSystem& fs, const std::string& installationFolder,
    const std::vector<journal_format::StagedFile>& files, bool firstRun);
// Removes every staged file that is there, then syncs their folders. Removals are passed over:
// before the commit nothing was removed.
void RemoveStagedFiles(platform::FileSystem& fs, const std::string& installationFolder,
                       const std::vector<journal_format::StagedFile>& files);

// Invalidates the journal open in `journal`, whose header is `header`, closes it, deletes it and
// flushes its folder. Invalidating zeroes the header copy written before the newest first, then
// the newest, each flushed: at no moment is an older header the valid one. A journal that cannot
// be deleted stays invalid on disk, and the next recovery deletes it.
void RetireJournal(platform::FileSystem& fs, platform::File& journal, const std::string& path,
                   const journal_format::Header& header);

}  // namespace archive
