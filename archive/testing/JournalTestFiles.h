// Journals made byte by byte for tests, without the code under test's writer.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/testing/TestFiles.h"

namespace archive_testing {

using testing_support::Bytes;

// A journal whose header counts one record per range of `ranges` ({offset, length}), each
// holding those bytes of `original` (the archive before the update), with nonce `nonce`, no
// samples and no installation: as a writer's first header, in the second header copy.
Bytes MakeJournal(const Bytes& original, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                  uint64_t nonce = 0x0123456789ABCDEF);

// The counted records of a journal as {offset, length, position of the data in the journal}.
struct RecordAt {
  uint64_t offset;
  uint64_t length;
  std::size_t dataAt;
};
std::vector<RecordAt> RecordsOf(const Bytes& journal);
// `journal` (a current one) as a journal of an older `version` (1 or 2) writes it: its header, the
// state left out for version 1, as the one header in the first sector, and the records right
// behind it. The records themselves are the same in every version.
Bytes InOlderLayout(const Bytes& journal, uint32_t version);
// Where the header that counts begins: the newest valid copy of a current journal, or the first
// sector of an older one (0 too when no copy is valid).
std::size_t NewestHeaderAt(const Bytes& journal);

}  // namespace archive_testing
