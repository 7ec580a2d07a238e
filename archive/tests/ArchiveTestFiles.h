// Archives made byte by byte for tests, and looks into archive files without the code under test.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "platform/testing/TestFiles.h"

// Lets GoogleTest print records as {name, offset, size}.
void PrintTo(const ArchiveIndexEntry& entry, std::ostream* out);

namespace archive_testing {

using testing_support::Bytes;

inline constexpr int32_t kData = static_cast<int32_t>(archive_format::kDataStart);

// An archive whose index holds `records` in the given order. The header says `indexSize`
// (128 per record unless given) and carries the versions 7 and 8; the file is long enough for
// every record's data up to 16 MiB into the data area. Each stored file's bytes are its record
// number + 1 repeated, so moved or overwritten data shows.
Bytes MakeArchive(const std::vector<ArchiveIndexEntry>& records,
                  std::optional<uint32_t> indexSize = std::nullopt);

ArchiveHeader HeaderOf(const Bytes& archive);
// The record at `number` in the index region, decoded without the code under test's reader.
ArchiveIndexEntry RecordOf(const Bytes& archive, std::size_t number);
// All records that the header's indexSize covers.
std::vector<ArchiveIndexEntry> IndexOf(const Bytes& archive);

// Readable in failure messages.
std::string Describe(const std::vector<ArchiveIndexEntry>& entries);

}  // namespace archive_testing
