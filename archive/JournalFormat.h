// The rollback journal's on-disk format, named once. doc/journal-format.md has the byte tables.
//
// A journal is a header sector followed by records. The header counts the records that protect
// the archive; each record holds the original bytes of one range of the archive, with a checksum
// that ties it to this journal's nonce. Every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace journal_format {

// The header owns the whole first sector, so rewriting it (a new record count) is one sector
// write that lands whole or not at all.
inline constexpr std::size_t kSectorSize = 512;
inline constexpr uint8_t kMagic[8] = {'Q', 'L', 'P', 'J', 'R', 'N', 'L', 0x1A};
inline constexpr uint32_t kFormatVersion = 1;

// Header fields, by offset.
inline constexpr std::size_t kMagicField = 0;
inline constexpr std::size_t kVersionField = 8;
inline constexpr std::size_t kCountField = 12;
inline constexpr std::size_t kNonceField = 16;
inline constexpr std::size_t kLengthField = 24;
inline constexpr std::size_t kSampleCountField = 32;
inline constexpr std::size_t kSamplesField = 36;
inline constexpr std::size_t kSampleEntrySize = 16;  // offset (8), length (4), checksum (4)
inline constexpr std::size_t kMaxSamples = 8;
inline constexpr std::size_t kHeaderChecksumField = kSamplesField + kMaxSamples * kSampleEntrySize;
inline constexpr std::size_t kHeaderSize = kHeaderChecksumField + 4;
static_assert(kHeaderSize <= kSectorSize);

// A sample is this many bytes of the archive's data area as they were before the update.
inline constexpr uint32_t kSampleLength = 512;

// A record: offset (8), length (8), checksum (4), then `length` original bytes.
inline constexpr std::size_t kRecordHeaderSize = 20;
inline constexpr uint64_t kFirstRecordAt = kSectorSize;

// Some original bytes of the archive outside the header and index, with their checksum. A
// journal found beside an archive belongs to it only when these bytes, with the journal's
// records laid over them, are still what they were.
struct Sample {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t checksum = 0;

  bool operator==(const Sample&) const = default;
};

struct Header {
  uint32_t recordCount = 0;  // the records that protect the archive; later ones are ignored
  uint64_t nonce = 0;        // random per journal; part of every record's checksum
  uint64_t originalLength = 0;
  std::vector<Sample> samples;  // at most kMaxSamples

  bool operator==(const Header&) const = default;
};

// Fills a whole sector: the fields, the header checksum, zero bytes behind.
void EncodeHeader(const Header& header, uint8_t* sector);
// Nothing when the sector is no valid header: wrong magic or version, a bad checksum, more
// samples than fit. A zeroed sector (an invalidated journal) is never valid.
std::optional<Header> DecodeHeader(const uint8_t* sector);

// CRC-32 over the nonce, offset and length (each 8 bytes little-endian) and then the data, in
// pieces: start with RecordChecksumStart and feed the data through ContinueChecksum.
uint32_t RecordChecksumStart(uint64_t nonce, uint64_t offset, uint64_t length);
uint32_t ContinueChecksum(uint32_t checksum, const uint8_t* data, std::size_t size);

void StoreLE64(uint8_t* at, uint64_t value);
uint64_t LoadLE64(const uint8_t* at);

}  // namespace journal_format
