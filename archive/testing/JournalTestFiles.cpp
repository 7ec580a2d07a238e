#include "archive/testing/JournalTestFiles.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "archive/journal/JournalFormat.h"
#include "platform/LittleEndian.h"

namespace archive_testing {

using namespace journal_format;

namespace {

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

}  // namespace

Bytes MakeJournal(const Bytes& original, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                  uint64_t nonce) {
  Bytes journal(kSectorSize, 0);
  std::memcpy(journal.data(), kMagic, sizeof kMagic);
  platform::StoreLE32(&journal[kVersionField], kFormatVersion);
  platform::StoreLE32(&journal[kCountField], static_cast<uint32_t>(ranges.size()));
  StoreLE64Plain(&journal[kNonceField], nonce);
  StoreLE64Plain(&journal[kLengthField], original.size());
  platform::StoreLE32(&journal[kHeaderChecksumField],
                      static_cast<uint32_t>(crc32(0, journal.data(), kHeaderChecksumField)));
  for (const auto& [offset, length] : ranges) {
    if (offset + length > original.size()) throw std::invalid_argument("range past the archive");
    uint8_t head[kRecordHeaderSize];
    StoreLE64Plain(head, offset);
    StoreLE64Plain(head + 8, length);
    uint8_t fields[24];
    StoreLE64Plain(fields, nonce);
    StoreLE64Plain(fields + 8, offset);
    StoreLE64Plain(fields + 16, length);
    uLong crc = crc32(0, fields, sizeof fields);
    crc = crc32(crc, original.data() + offset, static_cast<uInt>(length));
    platform::StoreLE32(head + 16, static_cast<uint32_t>(crc));
    journal.insert(journal.end(), head, head + sizeof head);
    journal.insert(journal.end(), original.begin() + static_cast<std::ptrdiff_t>(offset),
                   original.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  return journal;
}

std::vector<RecordAt> RecordsOf(const Bytes& journal) {
  std::vector<RecordAt> records;
  const uint32_t count = platform::LoadLE32(&journal[kCountField]);
  std::size_t at = kSectorSize;
  for (uint32_t i = 0; i < count && at + kRecordHeaderSize <= journal.size(); ++i) {
    const RecordAt record{LoadLE64Plain(&journal[at]), LoadLE64Plain(&journal[at + 8]),
                          at + kRecordHeaderSize};
    records.push_back(record);
    at = record.dataAt + record.length;
  }
  return records;
}

}  // namespace archive_testing
