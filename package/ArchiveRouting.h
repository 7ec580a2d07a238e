// Which entries go into the game's patch archive, and the output that writes them there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/ArchiveCatalogue.h"
#include "archive/ArchiveFormat.h"
#include "package/EntryOutput.h"

namespace archive {
class ResourceArchive;
}  // namespace archive

namespace package {

// The patch archive below an installation folder.
inline constexpr const auto& kPatchArchiveName = archive_format::kInstalledPatchArchive;
// The base archive beside it, which the patcher reads but never writes.
inline constexpr char kBaseArchiveName[] = "Data/Data.qlp";

// True when `relativePath` (folder + "/" + file name) begins with "Data/" or "Client/", the
// letters compared ignoring ASCII case over exactly the prefix's bytes. A '\' does not count as
// the separator here: "Data\x/y" stays a plain file.
bool IsArchiveBound(std::string_view relativePath);

// True when a file of `size` bytes fits in an archive at all: placed right behind the index
// region, it would end at or before the last byte an archive can hold (2^31 - 1).
bool CanEverFitInArchive(uint32_t size);

// Places `name` with `size` bytes in `archive` and returns an output writing through the
// archive's file into the placed range, at the range's own offsets: outputs of several placed
// files may be written at once, from threads of their own, and each is committed in the order
// placed. Null when the archive refuses the placement (a name
// too long, a full index, a size the archive cannot hold); nothing is written then. The output
// never writes more than `size` bytes: the bytes behind the placed range belong to other files.
// `oldBytes` as for ResourceArchive::PlaceFile.
std::unique_ptr<EntryOutput> OpenArchiveOutput(
    archive::ResourceArchive& archive, const std::string& name, uint32_t size,
    archive::OldBytes oldBytes = archive::OldBytes::mayBeOverwritten);

}  // namespace package
