// The rollback journal's on-disk format, named once. doc/journal-format.md has the byte tables.
//
// A journal is a header sector followed by records. The header counts the records that protect
// the archive; each record holds the original bytes of one range of the archive, with a checksum
// that ties it to this journal's nonce. Every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace journal_format {

// The header owns the whole first sector, so rewriting it (a new record count) is one sector
// write that lands whole or not at all.
inline constexpr std::size_t kSectorSize = 512;
inline constexpr uint8_t kMagic[8] = {'Q', 'L', 'P', 'J', 'R', 'N', 'L', 0x1A};
// Version 2 added the state field and the staged-file list; a version 1 journal (written before
// plain files were staged) is still read, as a rollback journal without staged files.
inline constexpr uint32_t kFormatVersion = 2;
inline constexpr uint32_t kFormatVersionWithoutStaging = 1;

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
// Version 1 ends with its checksum here; version 2 has the state here and its checksum behind.
inline constexpr std::size_t kStateField = kSamplesField + kMaxSamples * kSampleEntrySize;
inline constexpr std::size_t kVersion1ChecksumField = kStateField;
inline constexpr std::size_t kHeaderChecksumField = kStateField + 4;
inline constexpr std::size_t kHeaderSize = kHeaderChecksumField + 4;
static_assert(kHeaderSize <= kSectorSize);

// A sample is this many bytes of the archive's data area as they were before the update.
inline constexpr uint32_t kSampleLength = 512;

// A record: offset (8), length (8), checksum (4), then `length` original bytes.
inline constexpr std::size_t kRecordHeaderSize = 20;
inline constexpr uint64_t kFirstRecordAt = kSectorSize;
// A record with this offset holds no archive bytes but the list of staged plain files (see
// EncodeStagedFiles). No archive range can start there.
inline constexpr uint64_t kStagedListOffset = UINT64_MAX;
// The longest staged-file list a journal may hold; a longer one is not trusted.
inline constexpr uint64_t kMaxStagedListSize = 256u << 20;

// Some original bytes of the archive outside the header and index, with their checksum. A
// journal found beside an archive belongs to it only when these bytes, with the journal's
// records laid over them, are still what they were.
struct Sample {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t checksum = 0;

  bool operator==(const Sample&) const = default;
};

// Where an update stands. Until the commit the journal rolls the update back; from the commit on
// it completes it (the archive is already written and flushed, the staged files are put in
// place).
enum class State : uint32_t {
  rollBack = 0,
  committed = 1,
};

// A plain file of the update: written under `staging` and renamed over `target` at the commit.
// Both relative to the installation folder, the folder that holds the archive's folder.
struct StagedFile {
  std::string staging;
  std::string target;

  bool operator==(const StagedFile&) const = default;
};

struct Header {
  State state = State::rollBack;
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

// The data of a staged-file list record: per file the staging name and the target name, each as
// a 4-byte length and its bytes. Decoding gives nothing when the bytes are not such a list, or a
// name is empty, absolute, holds a NUL or a ':' or a ".." component (the list names files inside
// the installation only).
std::vector<uint8_t> EncodeStagedFiles(const std::vector<StagedFile>& files);
std::optional<std::vector<StagedFile>> DecodeStagedFiles(const std::vector<uint8_t>& data);

// CRC-32 over the nonce, offset and length (each 8 bytes little-endian) and then the data, in
// pieces: start with RecordChecksumStart and feed the data through ContinueChecksum.
uint32_t RecordChecksumStart(uint64_t nonce, uint64_t offset, uint64_t length);
uint32_t ContinueChecksum(uint32_t checksum, const uint8_t* data, std::size_t size);

}  // namespace journal_format
