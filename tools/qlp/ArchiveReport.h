// A read-only look at an archive, for list, extract and check: the header, the index records
// exactly as stored (duplicates and damage included) and the file's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "platform/File.h"

namespace qlp {

struct ArchiveInspection {
  archive::ArchiveHeader header{};
  uint64_t fileLength = 0;
  // False when indexSize is negative or larger than the index region: no records were read.
  bool indexSizeInRange = false;
  // The whole records that indexSize covers and the file holds, in index order.
  std::vector<archive::ArchiveIndexEntry> records;
};

// Opens the archive read-only (others may go on writing). Nothing, with a message for people in
// `error`, when the file cannot be opened or is too short for a header.
std::optional<ArchiveInspection> InspectArchive(platform::FileSystem& fs, const std::string& path,
                                                std::string& error);

// Everything that is wrong with the archive, one sentence each, names in UTF-8. Empty when the
// archive is sound.
std::vector<std::string> FindProblems(const ArchiveInspection& archive);

// The record a lookup by name finds: the first of its name key in index order, as the updater's
// catalogue keeps it. Nothing when no record has that name.
std::optional<std::size_t> FindRecord(const ArchiveInspection& archive, const std::string& gbkName);

// Why the record's bytes cannot be read from the file, or nothing when they can.
std::optional<std::string> UnreadableReason(const ArchiveInspection& archive,
                                            const archive::ArchiveIndexEntry& record);

// Copies `size` bytes at `offset` of `from` to the current position of `to`.
void CopyBytes(platform::File& from, int64_t offset, int64_t size, platform::File& to);

}  // namespace qlp
