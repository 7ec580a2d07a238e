// The steps that the rollback of a live update and the recovery of a journal found on disk
// share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/journal/JournalFormat.h"
#include "platform/File.h"

// Checks the journal before anything is written: every counted record lies inside the original
// length and inside the journal and passes its checksum, the archive is not shorter than its
// original length, and every sample of the header, with the records laid over it, still reads as
// it did when the journal began (so the journal belongs to this archive). Then restores the
// records newest first and the original length, and flushes the archive. Nothing, with nothing
// written, when a check fails; otherwise the staged plain files the journal lists, for the caller
// to remove. File errors throw FileError.
std::optional<std::vector<journal_format::StagedFile>> RestoreArchive(
    platform::File& journal, platform::File& archive, const journal_format::Header& header);

// Renames every staged file that is still there over its target (both below
// `installationFolder`), then syncs their folders. A staged file already gone was put in place
// before. The path of the first target that could not be replaced, if any; the others are
// still renamed.
std::optional<std::string> PutStagedFilesInPlace(
    platform::FileSystem& fs, const std::string& installationFolder,
    const std::vector<journal_format::StagedFile>& files);
// Removes every staged file that is there, then syncs their folders.
void RemoveStagedFiles(platform::FileSystem& fs, const std::string& installationFolder,
                       const std::vector<journal_format::StagedFile>& files);

// Invalidates the journal open in `journal` (its header sector zeroed and flushed), closes it,
// deletes it and flushes its folder. A journal that cannot be deleted stays invalid on disk, and
// the next recovery deletes it.
void RetireJournal(platform::FileSystem& fs, platform::File& journal, const std::string& path);
