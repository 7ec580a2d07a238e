// Archives made byte by byte for tests, and looks into archive files without the code under test:
// the one place the tests, the tools' tests and the fuzz targets decode an archive's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "platform/testing/TestFiles.h"

// Lets GoogleTest print records as {name, offset, size}.
void PrintTo(const archive::ArchiveIndexEntry& entry, std::ostream* out);

namespace archive_testing {

using testing_support::Bytes;

inline constexpr int32_t kData = static_cast<int32_t>(archive_format::kDataStart);

// An archive whose index holds `records` in the given order. The header says `indexSize`
// (128 per record unless given) and carries the versions 7 and 8; the file is long enough for
// every record's data up to 16 MiB into the data area. Each stored file's bytes are its record
// number + 1 repeated, so moved or overwritten data shows.
Bytes MakeArchive(const std::vector<archive::ArchiveIndexEntry>& records,
                  std::optional<uint32_t> indexSize = std::nullopt);

// These decode without the code under test's reader. The header of a file too short for one is
// all zeros.
archive::ArchiveHeader HeaderOf(const Bytes& archive);
// The record at `number` in the index region; the file must hold it.
archive::ArchiveIndexEntry RecordOf(const Bytes& archive, std::size_t number);
// All records that the header's indexSize covers, as far as the file holds them.
std::vector<archive::ArchiveIndexEntry> IndexOf(const Bytes& archive);
// The bytes that the index gives to `name` (exact name, as recorded, the first record of it);
// nothing when no record names it or its bytes do not lie inside the file.
std::optional<Bytes> StoredFile(const Bytes& archive, const std::string& name);

// Readable in failure messages.
std::string Describe(const std::vector<archive::ArchiveIndexEntry>& entries);

}  // namespace archive_testing
