// The rollback journal's on-disk format, named once: where the journal lies, its header and
// records, and which names of plain files it may hold. doc/journal-format.md has the byte tables.
//
// A journal is a header sector followed by records. The header counts the records that protect
// the archive; each record holds the original bytes of one range of the archive, with a checksum
// that ties it to this journal's nonce. Every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"

namespace archive {

// The journal of the archive at a path lies beside it, at that path and this suffix
// ("Data/Patch0.qlp.journal").
inline constexpr char kJournalSuffix[] = ".journal";

}  // namespace archive

namespace journal_format {

// A header owns a whole sector. Version 3 keeps two of them, the first two sectors, and writes
// them in turn, each time with a sequence number one higher: a write torn inside its sector (a
// power loss may leave it part old, part new) fails that copy's checksum, and the other copy, one
// step older, still holds. The newest valid copy counts.
inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kHeaderCopies = 2;
inline constexpr uint8_t kMagic[8] = {'Q', 'L', 'P', 'J', 'R', 'N', 'L', 0x1A};
// Version 3 added the second header copy, the sequence number and the installation's identity,
// and names staged files uniquely per update. Versions 2 (one header, staged files named
// "<target>.updating") and 1 (no state, no staged files) are still read and recovered.
inline constexpr uint32_t kFormatVersion = 3;
inline constexpr uint32_t kFormatVersionOneHeader = 2;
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
// Version 1 ends with its checksum here; versions 2 and 3 have the state here.
inline constexpr std::size_t kStateField = kSamplesField + kMaxSamples * kSampleEntrySize;
inline constexpr std::size_t kVersion1ChecksumField = kStateField;
inline constexpr std::size_t kVersion2ChecksumField = kStateField + 4;
// Version 3 only: the sequence number, then the installation folder's identity (volume, low,
// high; all zero when the system could not tell), then the checksum.
inline constexpr std::size_t kSequenceField = kStateField + 4;
inline constexpr std::size_t kInstallationField = kSequenceField + 8;
inline constexpr std::size_t kHeaderChecksumField = kInstallationField + 24;
inline constexpr std::size_t kHeaderSize = kHeaderChecksumField + 4;
static_assert(kHeaderSize <= kSectorSize);

// A sample is this many bytes of the archive's data area as they were before the update.
inline constexpr uint32_t kSampleLength = 512;

// A record: offset (8), length (8), checksum (4), then `length` original bytes. Records begin
// behind the header copies: at 1024 in version 3, at 512 before.
inline constexpr std::size_t kRecordHeaderSize = 20;
inline constexpr uint64_t kFirstRecordAt = kHeaderCopies * kSectorSize;
inline constexpr uint64_t kFirstRecordAtOneHeader = kSectorSize;
// A record with this offset holds no archive bytes but the list of staged plain files (see
// EncodeStagedFiles). No archive range can start there.
inline constexpr uint64_t kStagedListOffset = UINT64_MAX;
// What a staged-file list may hold, bounded by what one update writes: at most this many plain
// files, each name at most as long as a path that opens. A longer list is not trusted, and an
// update with more plain files is refused before it writes anything.
inline constexpr std::size_t kMaxStagedFiles = 65536;
inline constexpr std::size_t kMaxStagedNameBytes = 260;
inline constexpr uint64_t kMaxStagedListSize = kMaxStagedFiles * 2 * (4 + kMaxStagedNameBytes);

// A staged file is named after its target: "<target>.<8 hex digits>.updating", the digits taken
// from the journal's nonce, so that two updates (two installations sharing a folder through a
// link) never write under one name. Version 2 journals named it "<target>.updating".
inline constexpr char kStagingSuffix[] = ".updating";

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
// Both relative to the installation folder, the folder that holds the archive's folder. With an
// empty `staging` (version 3 only) the entry is a removal: `target` is removed at the commit, and
// nothing is staged for it.
struct StagedFile {
  std::string staging;
  std::string target;

  bool IsRemoval() const { return staging.empty(); }
  bool operator==(const StagedFile&) const = default;
};

// The installation folder as the journal recorded it: its identity (platform::FileIdentity's
// volume and file number) and a key of its full path (PlaceKeyOf), each zero when the system could
// not tell. Journals written before the key was recorded have zero there.
struct Installation {
  uint64_t volume = 0;
  uint64_t file = 0;
  uint64_t place = 0;

  bool operator==(const Installation&) const = default;
};

// The key of an installation folder's full path (FileSystem::FullPathOf): 64 bits of FNV-1a over
// its bytes, never zero.
uint64_t PlaceKeyOf(std::string_view fullPath);
// The installation folder at `folder` as a journal records it, as far as `fs` can tell.
Installation InstallationAt(platform::FileSystem& fs, const std::string& folder);

// The installation folder of the archive at `archivePath`, when the archive is an installation's
// patch archive: the folder that holds "Data/Patch0.qlp" (letter case as it comes, '/' or '\'),
// found from the text once "." and empty parts are passed over ("./Data/Patch0.qlp" and
// "Data//./Patch0.qlp" give "./", "game\Data\Patch0.qlp" "game/"), ending in a separator. The
// names of staged files are relative to it. Nothing for an archive anywhere else: an update of it
// stages no plain files, and recovery touches no file beside it.
std::optional<std::string> InstallationFolderOf(const std::string& archivePath);

struct Header {
  uint32_t version = kFormatVersion;  // as read; always kFormatVersion when written
  State state = State::rollBack;
  uint32_t recordCount = 0;  // the records that protect the archive; later ones are ignored
  uint64_t nonce = 0;        // random per journal; part of every record's checksum
  uint64_t originalLength = 0;
  std::vector<Sample> samples;  // at most kMaxSamples
  uint64_t sequence = 0;        // version 3: raised by every header write
  Installation installation;    // version 3

  bool operator==(const Header&) const = default;

  // Where the records begin.
  uint64_t FirstRecordAt() const {
    return version == kFormatVersion ? kFirstRecordAt : kFirstRecordAtOneHeader;
  }
  // The sector a version 3 header of this sequence number is written to.
  std::size_t Copy() const { return static_cast<std::size_t>(sequence % kHeaderCopies); }
};

// Fills a whole sector with a version 3 header: the fields, the header checksum, zero bytes
// behind.
void EncodeHeader(const Header& header, uint8_t* sector);
// Nothing when the sector is no valid header: wrong magic or version, a bad checksum, more
// samples than fit, a state that is neither. A zeroed sector (an invalidated journal) is never
// valid.
std::optional<Header> DecodeHeader(const uint8_t* sector);
// The header that counts, from the journal's first `size` bytes (at most two sectors): a valid
// version 1 or 2 header in the first sector; otherwise the valid version 3 copy with the higher
// sequence number, each copy only in the sector its sequence number gives. Nothing when there is
// none.
std::optional<Header> NewestHeader(const uint8_t* start, std::size_t size);

// The staging name of `target` in the journal of `nonce`: "<target>.<8 hex digits>.updating".
std::string StagingNameOf(const std::string& target, uint64_t nonce);
// The target a staging name is made from, whatever the journal: "<target>.<8 hex
// digits>.updating", or "<target>.updating" (version 2, and an unpack's temporary file); nothing
// for a name of neither form.
std::optional<std::string> TargetOfStagingName(std::string_view name);

// The data of a staged-file list record: per file the staging name and the target name, each as
// a 4-byte length and its bytes; a removal's staging name is empty (a zero length). Decoding
// gives nothing when the bytes are not such a list, it names more than kMaxStagedFiles files, or
// a name is longer than kMaxStagedNameBytes, empty, absolute, holds a NUL or a ':' or a ".."
// component (the list names files inside the installation only), or when a staging name is not
// the one the writer makes from its target: StagingNameOf with `nonce` (version 3), or the
// target and ".updating" (version 2). A removal is read from version 3 only, and its target must
// not end in ".updating" (in any letter case: a staged file is never a removal's) nor be, as
// Windows reads names (platform::ReadWindowsPath), the target of another entry: a file is either
// staged or removed, once. A patcher that knows no removals refuses such a list, as its empty
// name is no staging name.
std::vector<uint8_t> EncodeStagedFiles(const std::vector<StagedFile>& files);
std::optional<std::vector<StagedFile>> DecodeStagedFiles(const std::vector<uint8_t>& data,
                                                         const Header& header);
// Whether recovery may act on `target`, a name of the staged-file list relative to the
// installation folder, read as Windows reads names ("./Data/Data.qlp", "Data/Data.qlp." and
// "data\DATA.QLP" are one file): Windows can hold it, and it is no archive or journal of the
// archive's folder, which an update never stages or removes.
bool IsTrustedTarget(const std::string& target);

// CRC-32 over the nonce, offset and length (each 8 bytes little-endian) and then the data, in
// pieces: start with RecordChecksumStart and feed the data through ContinueChecksum.
uint32_t RecordChecksumStart(uint64_t nonce, uint64_t offset, uint64_t length);
uint32_t ContinueChecksum(uint32_t checksum, const uint8_t* data, std::size_t size);

}  // namespace journal_format
