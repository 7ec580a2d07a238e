/*
 * Converts the journal header to and from its sector bytes and computes the checksums of header
 * and records. EncodeHeader and DecodeHeader mirror each other field by field, so a layout change
 * must reach both. The checksum functions keep no state: the caller carries the value from
 * RecordChecksumStart through each ContinueChecksum call, in data order.
 */
#include "archive/JournalFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/LittleEndian.h"

namespace journal_format {

using platform::LoadLE32;
using platform::StoreLE32;

void StoreLE64(uint8_t* at, uint64_t value) {
  StoreLE32(at, static_cast<uint32_t>(value));
  StoreLE32(at + 4, static_cast<uint32_t>(value >> 32));
}

uint64_t LoadLE64(const uint8_t* at) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return uint64_t{LoadLE32(at)} | uint64_t{LoadLE32(at + 4)} << 32;
}

uint32_t ContinueChecksum(uint32_t checksum, const uint8_t* data, std::size_t size) {
  uLong crc = checksum;
  while (size > 0) {
    // crc32 takes a uInt length, which size_t can exceed; chained pieces give the same CRC as one
    // pass.
    const uInt piece =
        static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t RecordChecksumStart(uint64_t nonce, uint64_t offset, uint64_t length) {
  uint8_t fields[24];
  StoreLE64(fields, nonce);
  StoreLE64(fields + 8, offset);
  StoreLE64(fields + 16, length);
  return ContinueChecksum(0, fields, sizeof fields);
}

void EncodeHeader(const Header& header, uint8_t* sector) {
  std::memset(sector, 0, kSectorSize);
  std::memcpy(sector + kMagicField, kMagic, sizeof kMagic);
  StoreLE32(sector + kVersionField, kFormatVersion);
  StoreLE32(sector + kCountField, header.recordCount);
  StoreLE64(sector + kNonceField, header.nonce);
  StoreLE64(sector + kLengthField, header.originalLength);
  // Samples beyond the eighth are dropped, so the stored count always passes DecodeHeader's limit.
  const std::size_t count = std::min(header.samples.size(), kMaxSamples);
  StoreLE32(sector + kSampleCountField, static_cast<uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t* entry = sector + kSamplesField + i * kSampleEntrySize;
    StoreLE64(entry, header.samples[i].offset);
    StoreLE32(entry + 8, header.samples[i].length);
    StoreLE32(entry + 12, header.samples[i].checksum);
  }
  // Stored last, because it covers bytes 0 to 163 (36 + 8 * 16), unused sample slots included.
  StoreLE32(sector + kHeaderChecksumField, ContinueChecksum(0, sector, kHeaderChecksumField));
}

std::optional<Header> DecodeHeader(const uint8_t* sector) {
  if (std::memcmp(sector + kMagicField, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (LoadLE32(sector + kVersionField) != kFormatVersion) return std::nullopt;
  if (LoadLE32(sector + kHeaderChecksumField) !=
      ContinueChecksum(0, sector, kHeaderChecksumField)) {
    return std::nullopt;
  }
  const uint32_t count = LoadLE32(sector + kSampleCountField);
  // Bounds the loop below to the eight slots, even when the checksum matches.
  if (count > kMaxSamples) return std::nullopt;
  Header header;
  header.recordCount = LoadLE32(sector + kCountField);
  header.nonce = LoadLE64(sector + kNonceField);
  header.originalLength = LoadLE64(sector + kLengthField);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = sector + kSamplesField + i * kSampleEntrySize;
    header.samples.push_back({LoadLE64(entry), LoadLE32(entry + 8), LoadLE32(entry + 12)});
  }
  return header;
}

}  // namespace journal_format
