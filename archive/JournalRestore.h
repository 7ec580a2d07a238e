// The two steps that the rollback of a live update and the recovery of a journal found on disk
// share.
#pragma once

#include <string>

#include "archive/JournalFormat.h"
#include "platform/File.h"

// Checks the journal before anything is written: every counted record lies inside the original
// length and inside the journal and passes its checksum, the archive is not shorter than its
// original length, and every sample of the header, with the records laid over it, still reads as
// it did when the journal began (so the journal belongs to this archive). Then restores the
// records newest first and the original length, and flushes the archive. False, with nothing
// written, when a check fails. File errors throw FileError.
bool RestoreArchive(platform::File& journal, platform::File& archive,
                    const journal_format::Header& header);

// Invalidates the journal open in `journal` (its header sector zeroed and flushed), closes it,
// deletes it and flushes its folder. A journal that cannot be deleted stays invalid on disk, and
// the next recovery deletes it.
void RetireJournal(platform::FileSystem& fs, platform::File& journal, const std::string& path);
