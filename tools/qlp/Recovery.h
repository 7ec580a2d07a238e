// What qlp does about an update of an archive that was interrupted before it finished.
#pragma once

#include <string>

#include "tools/qlp/QlpCommands.h"

namespace qlp {

// Gives back what an interrupted update left in `path` (the archive's journal, see
// archive/journal/ArchiveJournal.h) before a command reads or changes the archive, and tells
// `console.err` when it rolled one back. False, with the reason told and nothing changed, when the
// journal cannot be trusted (the archive may hold half-written files) or another program is writing
// the archive. True when the archive may be read: nothing was pending, or it was rolled back. File
// errors throw platform::FileError.
bool RecoverBeforeUse(Console& console, const std::string& path);

}  // namespace qlp
