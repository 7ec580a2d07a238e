// Journals made byte by byte for tests, without the code under test's writer.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/testing/TestFiles.h"

namespace archive_testing {

using testing_support::Bytes;

// A journal whose header counts one record per range of `ranges` ({offset, length}), each
// holding those bytes of `original` (the archive before the update), with nonce `nonce` and no
// samples.
Bytes MakeJournal(const Bytes& original, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                  uint64_t nonce = 0x0123456789ABCDEF);

// The counted records of a journal as {offset, length, position of the data in the journal}.
struct RecordAt {
  uint64_t offset;
  uint64_t length;
  std::size_t dataAt;
};
std::vector<RecordAt> RecordsOf(const Bytes& journal);

}  // namespace archive_testing
