// The recovery of an archive before anything reads it: what an interrupted update left (its
// journal, its staged files) is rolled back or completed, as the journal's state says, and what an
// interrupted creation left is removed. doc/journal-format.md, "Recovery", has the cases.
#pragma once

#include <string>

#include "platform/File.h"

namespace archive {

// What recovery found beside an archive.
enum class RecoveryResult {
  nothing,            // no journal: the last update finished or never began
  rolledBack,         // an interrupted update was undone; the archive and the plain files are as
                      // before it, its staged files removed
  rolledForward,      // an update interrupted after its commit was completed: its staged files
                      // were put in place; the archive was complete already
  discardedInvalid,   // a journal without a valid header protected nothing and was deleted
  damaged,            // the journal cannot be trusted (a record fails its checksum, lies past the
                      // end, the journal belongs to another archive, or its staged-file list names
                      // files the writer would not stage): nothing was changed, the journal was
                      // kept, and the archive must not be updated
  otherInstallation,  // a committed journal stages plain files of another installation folder
                      // than the one the archive is reached from now (two installations sharing
                      // their Data folder through a link): nothing was changed, the journal was
                      // kept for a recovery from its own installation
  outsideInstallation,  // the journal stages plain files, but the archive is no installation's
                        // patch archive (see journal_format::InstallationFolderOf): nothing was
                        // changed
  unfinished,           // a committed update's staged file cannot be put in place yet (its target
                        // is in use): the others were, the journal was kept for the next run, and
                        // the archive must not be updated until then
  inUse,                // another program has the archive open for writing: nothing was done
};

// Finishes what an interrupted update left, and removes what an archive's creation cut short left
// (the archive's name and kCreatingSuffix): run before anything looks at the archive. Safe to
// interrupt and run again. Reads and writes through `fs`; file errors throw FileError. Plain
// files beside the archive are touched only when the archive is an installation's patch archive,
// a committed update's plain files are completed only in the installation folder the journal was
// written for (its identity, or one of its staged files found there), and each file's name is the
// one the update staged it under.
RecoveryResult RecoverArchive(platform::FileSystem& fs, const std::string& archivePath);

// What recovery did, in a few English words for a log or a test's message.
const char* Describe(RecoveryResult result);

}  // namespace archive
