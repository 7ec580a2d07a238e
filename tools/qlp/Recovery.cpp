/*
 * Runs the archive library's recovery on an archive and turns its result into a yes or no for the
 * calling command, with a message where the user should know. The commands call it before they
 * open the archive themselves, and stop with kFailed on false. All messages go to `err`, so the
 * results a command prints to `out`, such as JSON, stay unmixed.
 */
#include "tools/qlp/Recovery.h"

#include "archive/journal/JournalFormat.h"
#include "archive/journal/JournalRecovery.h"

namespace qlp {

// The journal's name is built here only for the messages; RecoverArchive is given just the
// archive's path.
bool RecoverBeforeUse(Console& console, const std::string& path) {
  const std::string journal = path + archive::kJournalSuffix;
  switch (archive::RecoverArchive(console.fs, path)) {
    case archive::RecoveryResult::nothing:
    // A discarded journal is passed over in silence, as if there had been none.
    case archive::RecoveryResult::discardedInvalid:
      return true;
    case archive::RecoveryResult::rolledBack:
      console.err << "qlp: an update of " << path
                  << " had been interrupted; it was rolled back and the archive is as before it\n";
      return true;
    // Here the command goes on with the archive as it is after the update, not before it as in the
    // rolled back case.
    case archive::RecoveryResult::rolledForward:
      console.err << "qlp: an update of " << path
                  << " had been interrupted after it was committed; it was completed\n";
      return true;
    case archive::RecoveryResult::unfinished:
      console.err << "qlp: an update of " << path
                  << " was committed, but a file it replaces beside the archive is in use; "
                     "nothing was done. Close the program using it and try again\n";
      return false;
    case archive::RecoveryResult::damaged:
      console.err << "qlp: " << path << " may hold the half-written files of an interrupted "
                  << "update, and its journal " << journal
                  << " cannot give them back: the journal is damaged or belongs to another "
                     "archive. Nothing was done; restore "
                  << path << " from a copy and remove " << journal << "\n";
      return false;
    case archive::RecoveryResult::otherInstallation:
      console.err << "qlp: an update of " << path
                  << " was interrupted in another installation folder that shares this archive's "
                     "folder through a link; nothing was done. Run the game's updater in that "
                     "installation, which completes it\n";
      return false;
    case archive::RecoveryResult::outsideInstallation:
      console.err << "qlp: " << path << " has the journal " << journal
                  << " of an interrupted update that also changed files beside the archive, but "
                     "the archive is no installation's Data/Patch0.qlp, so qlp touches nothing "
                     "there; nothing was done\n";
      return false;
    case archive::RecoveryResult::inUse:
      console.err << "qlp: " << path
                  << " is being written by another program (an update is running?); nothing "
                     "was done. Try again when it has finished\n";
      return false;
  }
  // Reached only by a value that none of the cases name; the answer is then no, so the command
  // does not go on with an archive in an unknown state.
  return false;
}

}  // namespace qlp
