// Reading an archive's index as it is stored, for the catalogue and for tools that inspect
// archives.
#pragma once

#include <optional>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "platform/File.h"

namespace archive {

// The records of the index that `header` describes, read from `file` with one read at
// `indexOffset`, in index order, duplicates included. Nothing when `indexSize` is negative (as a
// signed value) or larger than the index region, so no allocation follows an unchecked size. A
// trailing partial record and everything past the end of the file are left out. File errors
// throw platform::FileError.
std::optional<std::vector<ArchiveIndexEntry>> ReadIndex(platform::File& file,
                                                        const ArchiveHeader& header);

}  // namespace archive
