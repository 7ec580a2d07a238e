/*
 * Turns the journal's header and its list of plain files into bytes and back, and decides which of
 * the bytes and names read from disk may be acted on. Reading starts with NewestHeader, which
 * picks one of the copies DecodeHeader accepts; that header's version and nonce then tell
 * DecodeStagedFiles which staging names to expect. Writing produces the current version alone,
 * while reading takes the two older ones as well. DecodeStagedFiles checks the form of names but
 * does not call IsTrustedTarget, so a caller that needs both checks must make both. The functions
 * share no state.
 */
#include "archive/journal/JournalFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "archive/ArchiveFormat.h"
#include "platform/AsciiCase.h"
#include "platform/FolderPath.h"
#include "platform/LittleEndian.h"
#include "platform/WindowsNames.h"

namespace journal_format {

using platform::LoadLE32;
using platform::LoadLE64;
using platform::StoreLE32;
using platform::StoreLE64;

// zlib takes a length of type uInt, which may be narrower than size_t, so larger data is fed in
// pieces. Each step continues from the CRC so far: the result is the same however the data is
// split, and empty data returns `checksum` unchanged.
uint32_t ContinueChecksum(uint32_t checksum, const uint8_t* data, std::size_t size) {
  uLong crc = checksum;
  while (size > 0) {
    const uInt piece =
        static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

// With these fields in the checksum, intact data still fails when it comes from a journal with
// another nonce or when the record's offset or length was altered.
uint32_t RecordChecksumStart(uint64_t nonce, uint64_t offset, uint64_t length) {
  uint8_t fields[24];
  StoreLE64(fields, nonce);
  StoreLE64(fields + 8, offset);
  StoreLE64(fields + 16, length);
  return ContinueChecksum(0, fields, sizeof fields);
}

void EncodeHeader(const Header& header, uint8_t* sector) {
  // Clearing first gives unused sample entries and the tail of the sector fixed contents. The
  // unused entries lie under the header checksum too.
  std::memset(sector, 0, kSectorSize);
  std::memcpy(sector + kMagicField, kMagic, sizeof kMagic);
  StoreLE32(sector + kVersionField, kFormatVersion);
  StoreLE32(sector + kCountField, header.recordCount);
  StoreLE64(sector + kNonceField, header.nonce);
  StoreLE64(sector + kLengthField, header.originalLength);
  const std::size_t count = std::min(header.samples.size(), kMaxSamples);
  StoreLE32(sector + kSampleCountField, static_cast<uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t* entry = sector + kSamplesField + i * kSampleEntrySize;
    StoreLE64(entry, header.samples[i].offset);
    StoreLE32(entry + 8, header.samples[i].length);
    StoreLE32(entry + 12, header.samples[i].checksum);
  }
  StoreLE32(sector + kStateField, static_cast<uint32_t>(header.state));
  StoreLE64(sector + kSequenceField, header.sequence);
  StoreLE64(sector + kInstallationField, header.installation.volume);
  StoreLE64(sector + kInstallationField + 8, header.installation.file);
  StoreLE64(sector + kInstallationField + 16, header.installation.place);
  // Comes last because it covers the fields before it: bytes 0 to 199, with the checksum itself
  // stored at 200.
  StoreLE32(sector + kHeaderChecksumField, ContinueChecksum(0, sector, kHeaderChecksumField));
}

uint64_t PlaceKeyOf(std::string_view fullPath) {
  uint64_t key = 0xCBF29CE484222325;
  for (const char c : fullPath) {
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and flip the upper bits of the key as well.
    key = (key ^ static_cast<uint8_t>(c)) * 0x100000001B3;
  }
  // Zero stands for a path the system could not tell, so a real path that hashes to zero gets 1.
  return key == 0 ? 1 : key;
}

Installation InstallationAt(platform::FileSystem& fs, const std::string& folder) {
  Installation installation;
  if (const std::optional<platform::FileIdentity> identity = fs.IdentityOf(folder)) {
    installation.volume = identity->volume;
    installation.file = identity->low;
  }
  if (const std::optional<std::string> fullPath = fs.FullPathOf(folder)) {
    installation.place = PlaceKeyOf(*fullPath);
  }
  return installation;
}

std::optional<std::string> InstallationFolderOf(const std::string& archivePath) {
  // The parts between separators, looked for character by character: in a double-byte code page
  // a trail byte may be 0x5C (platform/FolderPath.h). Leading separators stay as they are: the
  // root of an absolute path, or of a network share.
  std::vector<std::size_t> separators = platform::SeparatorPositions(archivePath);
  // The end of the text closes the last part, just as a separator would.
  separators.push_back(archivePath.size());
  std::size_t rootEnd = 0;
  while (rootEnd < separators.size() && separators[rootEnd] == rootEnd)
    ++rootEnd;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (const std::size_t end : separators) {
    const std::string part = archivePath.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  // "Data" and "Patch0.qlp"
  const std::string_view installed = archive_format::kInstalledPatchArchive;
  const std::size_t slash = installed.find('/');
  // The size test has to come first: with fewer than two parts, parts.size() - 2 would wrap
  // around.
  if (parts.size() < 2 ||
      !platform::EqualsIgnoringAsciiCase(parts[parts.size() - 2], installed.substr(0, slash)) ||
      !platform::EqualsIgnoringAsciiCase(parts.back(), installed.substr(slash + 1))) {
    return std::nullopt;
  }
  // Rebuilds the folder from the leading separators and the parts before the last two.
  // "//host/share/Data/Patch0.qlp" has two leading separators and gives "//host/share/",
  // "/Data/Patch0.qlp" gives "/", and "Data/Patch0.qlp" leaves nothing, which becomes "./".
  std::string folder = archivePath.substr(0, rootEnd);
  for (std::size_t i = 0; i + 2 < parts.size(); ++i)
    folder += parts[i] + "/";
  return folder.empty() ? "./" : folder;
}

std::optional<Header> DecodeHeader(const uint8_t* sector) {
  if (std::memcmp(sector + kMagicField, kMagic, sizeof kMagic) != 0) return std::nullopt;
  const uint32_t version = LoadLE32(sector + kVersionField);
  std::size_t checksumField = 0;
  // The version decides where the checksum lies: at 164 in version 1, at 168 in version 2, at 200
  // in version 3. It is read before it is verified, but the checksum covers it, so a damaged
  // version number does not pass unnoticed. Fields that an older version lacks keep their
  // defaults, such as State::rollBack in version 1.
  switch (version) {
    case kFormatVersion:
      checksumField = kHeaderChecksumField;
      break;
    case kFormatVersionOneHeader:
      checksumField = kVersion2ChecksumField;
      break;
    case kFormatVersionWithoutStaging:
      checksumField = kVersion1ChecksumField;
      break;
    default:
      return std::nullopt;
  }
  if (LoadLE32(sector + checksumField) != ContinueChecksum(0, sector, checksumField)) {
    return std::nullopt;
  }
  Header header;
  header.version = version;
  if (version != kFormatVersionWithoutStaging) {
    const uint32_t stored = LoadLE32(sector + kStateField);
    if (stored > static_cast<uint32_t>(State::committed)) return std::nullopt;
    header.state = static_cast<State>(stored);
  }
  if (version == kFormatVersion) {
    header.sequence = LoadLE64(sector + kSequenceField);
    header.installation = {LoadLE64(sector + kInstallationField),
                           LoadLE64(sector + kInstallationField + 8),
                           LoadLE64(sector + kInstallationField + 16)};
  }
  const uint32_t count = LoadLE32(sector + kSampleCountField);
  // Checked before the loop below, which would otherwise read entries beyond the sample table.
  if (count > kMaxSamples) return std::nullopt;
  header.recordCount = LoadLE32(sector + kCountField);
  header.nonce = LoadLE64(sector + kNonceField);
  header.originalLength = LoadLE64(sector + kLengthField);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = sector + kSamplesField + i * kSampleEntrySize;
    header.samples.push_back({LoadLE64(entry), LoadLE32(entry + 8), LoadLE32(entry + 12)});
  }
  return header;
}

std::optional<Header> NewestHeader(const uint8_t* start, std::size_t size) {
  std::optional<Header> newest;
  // Only whole sectors are looked at: 1,023 bytes hold one copy, 1,024 hold two. With sequence 8
  // in the first sector and 7 in the second, 8 counts; if 8 is torn, 7 does.
  for (std::size_t copy = 0; copy < kHeaderCopies && (copy + 1) * kSectorSize <= size; ++copy) {
    std::optional<Header> header = DecodeHeader(start + copy * kSectorSize);
    if (!header) continue;
    // An older version has one header, in the first sector; behind it lie records.
    if (header->version != kFormatVersion) {
      if (copy == 0) return header;
      continue;
    }
    if (header->Copy() != copy) continue;
    if (!newest || header->sequence > newest->sequence) newest = std::move(header);
  }
  return newest;
}

std::string StagingNameOf(const std::string& target, uint64_t nonce) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Folds both halves of the nonce into 32 bits, written as eight digits with leading zeros. A
  // nonce of 0x0000000100000002 gives the tag 3, so "a.txt" is staged as
  // "a.txt.00000003.updating".
  const auto tag = static_cast<uint32_t>(nonce ^ (nonce >> 32));
  std::string name = target + ".";
  for (int shift = 28; shift >= 0; shift -= 4)
    name += kDigits[(tag >> shift) & 0xF];
  return name + kStagingSuffix;
}

std::optional<std::string> TargetOfStagingName(std::string_view name) {
  const std::string_view suffix = kStagingSuffix;
  if (!name.ends_with(suffix) || name.size() == suffix.size()) return std::nullopt;
  name.remove_suffix(suffix.size());
  // The eight hex digits StagingNameOf writes, where they are there.
  constexpr std::size_t kTag = 1 + 8;
  // The tag is cut off only when something is left in front of it, so a target is never empty.
  // "a.txt.00000003.updating" and "a.txt.updating" both give "a.txt".
  if (name.size() > kTag && name[name.size() - kTag] == '.' &&
      name.substr(name.size() - 8).find_first_not_of("0123456789abcdef") ==
          std::string_view::npos) {
    name.remove_suffix(kTag);
  }
  return std::string(name);
}

namespace {

void AppendName(std::vector<uint8_t>& out, const std::string& name) {
  uint8_t size[4];
  StoreLE32(size, static_cast<uint32_t>(name.size()));
  out.insert(out.end(), size, size + 4);
  out.insert(out.end(), name.begin(), name.end());
}

// Reads one name at `at`; nothing when it does not fit in `data`.
std::optional<std::string> TakeName(const std::vector<uint8_t>& data, std::size_t& at) {
  // Compares against the bytes that are left instead of adding to `at`, so a huge stored size
  // cannot overflow the sum. `at` must not be past the end on entry; after a failure it may
  // already have moved.
  if (data.size() - at < 4) return std::nullopt;
  const uint32_t size = LoadLE32(data.data() + at);
  at += 4;
  if (data.size() - at < size) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(data.data() + at), size);
  at += size;
  return name;
}

// A name inside the installation: relative, without a drive, a stream or a ".." component, and
// no longer than a path that opens.
bool IsInsideName(const std::string& name) {
  if (name.empty() || name.size() > kMaxStagedNameBytes || name[0] == '/' || name[0] == '\\') {
    return false;
  }
  if (name.find('\0') != std::string::npos || name.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  // Runs once more when the name ends in a separator, for the empty component behind it. Whole
  // components are compared, so "a/.." is refused while "a..b" passes.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Whether `name` ends in the staging suffix as Windows reads it: in any letter case, and with
// the trailing dots and blanks it drops.
bool EndsInStagingSuffix(const std::string& name) {
  const std::string_view suffix = kStagingSuffix;
  std::string_view trimmed = name;
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  return trimmed.size() >= suffix.size() &&
         platform::EqualsIgnoringAsciiCase(trimmed.substr(trimmed.size() - suffix.size()), suffix);
}

// Whether no removal of `files` names, as Windows reads names, a file that another entry stages
// or removes.
bool RemovalsNameTheirOwnFiles(const std::vector<StagedFile>& files) {
  // Without removals there is nothing to check here: two staged entries with one target are not
  // refused.
  if (std::none_of(files.begin(), files.end(), [](const StagedFile& f) { return f.IsRemoval(); })) {
    return true;
  }
  std::vector<std::string> keys;
  // The views point into the strings of `keys`, so `keys` must stay unchanged while this map is in
  // use.
  std::map<std::string_view, std::size_t> named;  // how many entries name each key
  keys.reserve(files.size());
  for (const StagedFile& file : files)
    keys.push_back(platform::ReadWindowsPath(file.target).key);
  for (const std::string& key : keys)
    ++named[key];
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A removal's own entry accounts for one. If "Data/a.txt" is removed and "data\A.TXT" staged,
    // both have the same key, the count is 2 and the list is refused.
    if (files[i].IsRemoval() && named[keys[i]] != 1) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeStagedFiles(const std::vector<StagedFile>& files) {
  std::vector<uint8_t> out;
  for (const StagedFile& file : files) {
    // The staging name goes first, as DecodeStagedFiles reads it. A removal of "a.txt" takes 13
    // bytes: a zero length of 4, then 4 and the 5 bytes of the target.
    AppendName(out, file.staging);
    AppendName(out, file.target);
  }
  return out;
}

std::optional<std::vector<StagedFile>> DecodeStagedFiles(const std::vector<uint8_t>& data,
                                                         const Header& header) {
  if (data.size() > kMaxStagedListSize) return std::nullopt;
  std::vector<StagedFile> files;
  for (std::size_t at = 0; at < data.size();) {
    // Tested before another entry is read: exactly 65,536 entries pass, and one more refuses the
    // whole list. Empty data is a valid list of no files.
    if (files.size() == kMaxStagedFiles) return std::nullopt;
    std::optional<std::string> staging = TakeName(data, at);
    if (!staging) return std::nullopt;
    std::optional<std::string> target = TakeName(data, at);
    if (!target || !IsInsideName(*target)) return std::nullopt;
    if (staging->empty()) {
      // A removal: only version 3 has them, and never of a staged file.
      if (header.version != kFormatVersion || EndsInStagingSuffix(*target)) return std::nullopt;
    } else {
      // The length limit applies to the staging name too. Version 3 adds 18 bytes to the target,
      // so a staged file's target can have at most 242 bytes, a removal's 260.
      if (!IsInsideName(*staging)) return std::nullopt;
      // Only the name the writer gives a target's staged file: never another file of the folder.
      const std::string expected = header.version == kFormatVersion
                                       ? StagingNameOf(*target, header.nonce)
                                       : *target + kStagingSuffix;
      if (*staging != expected) return std::nullopt;
    }
    files.push_back({std::move(*staging), std::move(*target)});
  }
  // Has to wait for the whole list, because the entry that clashes with a removal may come after
  // it.
  if (!RemovalsNameTheirOwnFiles(files)) return std::nullopt;
  return files;
}

bool IsTrustedTarget(const std::string& target) {
  const std::string_view installed = archive_format::kInstalledPatchArchive;
  // Keeps the slash, so that the prefix matches the folder itself and not a longer name that
  // begins the same way. It is upper-cased for the comparison with the key. Archives in subfolders
  // of that folder are refused as well.
  const std::string archiveFolder =
      platform::ToUpperAscii(installed.substr(0, installed.find('/') + 1));
  const platform::WindowsPath path = platform::ReadWindowsPath(target);
  return path.fault == platform::WindowsNameFault::none &&
         !(path.key.starts_with(archiveFolder) &&
           (path.key.ends_with(".QLP") || path.key.ends_with(".JOURNAL")));
}

}  // namespace journal_format
