// What must hold of a resource archive whatever was done to it, checked from outside the code
// that keeps it: by the fuzz targets after every step, and by the tests of damaged inputs and
// failing disks after every run.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/testing/ArchiveTestFiles.h"
#include "platform/testing/TestFiles.h"

namespace archive {
class ResourceArchive;
}  // namespace archive

namespace archive_testing {

using testing_support::Bytes;

// Empty when the catalogue of an archive opened for update is sound, else what is wrong with it:
// the reserved extent heads the list, offsets ascend, nothing that occupies bytes lies below the
// data area or overlaps another, and every other extent is the one its name finds, one per name.
std::string CatalogueProblem(const archive::ResourceArchive& archive);

// Empty when an archive file is consistent with its own index, else what is wrong with it: a
// header in the form every writer writes, an index that fits the index region in whole records,
// and records that name distinct files whose bytes lie in the data area, inside the file and
// apart from each other. Records named in `unfinished` may end past the end of the file: an
// entry that failed while it was written into the archive keeps its place for the next run.
std::string ArchiveFileProblem(const Bytes& file, const std::set<std::string>& unfinished = {});
// The same for an archive of `fileLength` bytes of which `start` holds the beginning: at least
// the header and the index.
std::string ArchiveIndexProblem(const Bytes& start, uint64_t fileLength,
                                const std::set<std::string>& unfinished = {});

}  // namespace archive_testing
