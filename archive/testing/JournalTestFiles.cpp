/*
 * Builds and reads journals with byte order code of its own and zlib checksums. A current journal
 * is a row of header copies, one sector each, followed by records that each carry a small header
 * and the saved bytes. Reading and converting both start by choosing the header that counts,
 * because its version tells where the records begin and its count how many there are.
 */
#include "archive/testing/JournalTestFiles.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "archive/journal/JournalFormat.h"
#include "platform/LittleEndian.h"

namespace archive_testing {

using namespace journal_format;

namespace {

// The lowest byte goes first: 0x0102 is stored as 02 01 and six zeros.
void StoreLE64Plain(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t LoadLE64Plain(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

// The length is tested first, which keeps the reads behind it in range. The checksum covers the
// bytes in front of its own field.
bool ValidHeaderAt(const Bytes& journal, std::size_t at, std::size_t checksumField) {
  return journal.size() >= at + kSectorSize &&
         std::memcmp(&journal[at], kMagic, sizeof kMagic) == 0 &&
         platform::LoadLE32(&journal[at + checksumField]) ==
             static_cast<uint32_t>(crc32(0, &journal[at], static_cast<uInt>(checksumField)));
}

}  // namespace

std::size_t NewestHeaderAt(const Bytes& journal) {
  // In the one-header version sector 0 holds the only header and no other copy is looked for, so
  // this comes before the search.
  if (journal.size() >= kSectorSize &&
      platform::LoadLE32(&journal[kVersionField]) == kFormatVersionOneHeader) {
    return 0;
  }
  std::size_t newest = 0;
  uint64_t newestSequence = 0;
  for (std::size_t copy = 0; copy < kHeaderCopies; ++copy) {
    const std::size_t at = copy * kSectorSize;
    if (!ValidHeaderAt(journal, at, kHeaderChecksumField)) continue;
    const uint64_t sequence = LoadLE64Plain(&journal[at + kSequenceField]);
    // A sequence number belongs in the copy given by its remainder: with two copies, 6 counts only
    // in copy 0 and 7 only in copy 1. Sequence 0 is not accepted, as the comparison starts from 0.
    if (sequence % kHeaderCopies == copy && sequence > newestSequence) {
      newest = at;
      newestSequence = sequence;
    }
  }
  return newest;
}

Bytes MakeJournal(const Bytes& original, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                  uint64_t nonce) {
  // The first header a writer writes: sequence number 1, in the second copy.
  Bytes journal(kHeaderCopies * kSectorSize, 0);
  // The copy in front of this one stays all zeros, as does every header field not set below.
  uint8_t* header = &journal[kSectorSize];
  std::memcpy(header, kMagic, sizeof kMagic);
  platform::StoreLE32(header + kVersionField, kFormatVersion);
  platform::StoreLE32(header + kCountField, static_cast<uint32_t>(ranges.size()));
  StoreLE64Plain(header + kNonceField, nonce);
  StoreLE64Plain(header + kLengthField, original.size());
  StoreLE64Plain(header + kSequenceField, 1);
  // Has to come after the other fields, since the checksum is taken over them.
  platform::StoreLE32(header + kHeaderChecksumField,
                      static_cast<uint32_t>(crc32(0, header, kHeaderChecksumField)));
  for (const auto& [offset, length] : ranges) {
    if (offset + length > original.size()) throw std::invalid_argument("range past the archive");
    uint8_t head[kRecordHeaderSize];
    StoreLE64Plain(head, offset);
    StoreLE64Plain(head + 8, length);
    // The record's checksum runs over nonce, offset, length and then the data. The nonce is not
    // stored in the record itself, so the checksum is what ties a record to the header of its
    // journal.
    uint8_t fields[24];
    StoreLE64Plain(fields, nonce);
    StoreLE64Plain(fields + 8, offset);
    StoreLE64Plain(fields + 16, length);
    uLong crc = crc32(0, fields, sizeof fields);
    // Passing the earlier value in continues it, with the same result as one checksum over the
    // fields and the data joined.
    crc = crc32(crc, original.data() + offset, static_cast<uInt>(length));
    platform::StoreLE32(head + 16, static_cast<uint32_t>(crc));
    journal.insert(journal.end(), head, head + sizeof head);
    journal.insert(journal.end(), original.begin() + static_cast<std::ptrdiff_t>(offset),
                   original.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  return journal;
}

Bytes InOlderLayout(const Bytes& journal, uint32_t version) {
  const std::size_t header = NewestHeaderAt(journal);
  Bytes older(kSectorSize, 0);
  // The fields up to the samples are where they always were; version 2 keeps the state behind.
  std::memcpy(older.data(), &journal[header], kStateField + 4);
  platform::StoreLE32(&older[kVersionField], version);
  // The checksum sits in a different place in each older version and covers what precedes it, so
  // version and state must have their final values before it is computed.
  const std::size_t checksumField =
      version == kFormatVersionWithoutStaging ? kVersion1ChecksumField : kVersion2ChecksumField;
  if (version == kFormatVersionWithoutStaging) platform::StoreLE32(&older[kStateField], 0);
  platform::StoreLE32(
      &older[checksumField],
      static_cast<uint32_t>(crc32(0, older.data(), static_cast<uInt>(checksumField))));
  // The records move forward from behind the header copies to right behind the single header.
  // `journal` must reach at least to kFirstRecordAt.
  older.insert(older.end(), journal.begin() + kFirstRecordAt, journal.end());
  return older;
}

std::vector<RecordAt> RecordsOf(const Bytes& journal) {
  std::vector<RecordAt> records;
  const std::size_t header = NewestHeaderAt(journal);
  const uint32_t count = platform::LoadLE32(&journal[header + kCountField]);
  std::size_t at = platform::LoadLE32(&journal[header + kVersionField]) == kFormatVersion
                       ? kFirstRecordAt
                       : kFirstRecordAtOneHeader;
  // Stops early when the next record header is cut off. The data is not checked, so the last
  // record listed may claim bytes past the end of the journal.
  for (uint32_t i = 0; i < count && at + kRecordHeaderSize <= journal.size(); ++i) {
    const RecordAt record{LoadLE64Plain(&journal[at]), LoadLE64Plain(&journal[at + 8]),
                          at + kRecordHeaderSize};
    records.push_back(record);
    // A record of length 100 whose data begins at p puts the next record header at p + 100,
    // without padding.
    at = record.dataAt + record.length;
  }
  return records;
}

}  // namespace archive_testing
