/*
 * Finds the installed bytes a delta starts from, verifies them and hands them to the decoder.
 * Check, FingerprintOf and Load turn a name into an open file and a byte range through Find; the
 * first two then have Hash digest that range. Where the range cannot be mapped, Check can leave
 * the bytes it read in kept_, and a later Load of the same name moves them out instead of reading
 * the file again. The base archive's index is read on the first lookup that needs it, and its
 * records serve every later one.
 */
#include "package/delta/DeltaBase.h"

#include <algorithm>
#include <utility>

#include "archive/IndexReader.h"
#include "archive/NameKey.h"
#include "package/delta/HashPipe.h"
#include "package/delta/Sha256.h"
#include "platform/LittleEndian.h"

namespace package {

namespace {

constexpr uint32_t kReadShared =
    platform::open_flags::modeRead | platform::open_flags::shareDenyNone;
constexpr std::size_t kReadPiece = 1u << 20;

// Names are shown as stored, '/' between folders; an entry without folder has a leading '/'.
std::string Shown(const std::string& relativePath) {
  // "/a.txt" becomes "a.txt", while "Data/a.txt" and a lone "/" stay as they are. Find also
  // appends the result to target_, which already ends in a separator.
  return relativePath.size() > 1 && relativePath[0] == '/' ? relativePath.substr(1) : relativePath;
}

// A record whose bytes do not all lie inside its archive's file (one cut short, an index that
// lies) is no base: its range is never mapped or read, and the entry's base counts as missing.
bool LiesInside(const archive::ArchiveIndexEntry& record, const platform::File& file) {
  // Must come before the casts below, which would turn a negative value into a huge positive one.
  if (record.offset < 0 || record.size < 0) return false;
  const uint64_t length = file.GetLength();
  // Subtracting instead of adding offset and size rules out overflow: with length 100, offset 90
  // and size 20, the test is 20 <= 10 and fails.
  return uint64_t(record.offset) <= length &&
         uint64_t(record.size) <= length - uint64_t(record.offset);
}

}  // namespace

DeltaBases::DeltaBases(platform::FileSystem& fileSystem, archive::ResourceArchive& patchArchive,
                       std::string target)
    : fileSystem_(fileSystem),
      patchArchive_(patchArchive),
      target_(std::move(target)),
      baseArchive_(fileSystem) {}

DeltaBases::~DeltaBases() = default;

std::optional<archive::ArchiveIndexEntry> DeltaBases::FindInBaseArchive(const std::string& name) {
  if (!baseArchiveRead_) {
    // Set before the attempt, so a failed open or index read is not retried: baseRecords_ stays
    // empty and later lookups find nothing.
    baseArchiveRead_ = true;
    if (baseArchive_.Open(target_ + kBaseArchiveName, kReadShared)) {
      uint8_t raw[archive_format::kHeaderSize] = {};
      if (baseArchive_.Read(raw, sizeof raw) == sizeof raw) {
        const archive::ArchiveHeader header{
            platform::LoadLE32(raw), platform::LoadLE32(raw + 4), platform::LoadLE32(raw + 8),
            platform::LoadLE32(raw + 12), platform::LoadLE32(raw + 16)};
        if (auto records = archive::ReadIndex(baseArchive_, header))
          baseRecords_ = std::move(*records);
      }
    }
  }
  // Of several records of one name the first counts, as everywhere else archives are read.
  const std::string key = archive::NameKey(name);
  for (const archive::ArchiveIndexEntry& record : baseRecords_) {
    if (archive::NameKey(record.name) != key) continue;
    if (!LiesInside(record, baseArchive_)) return std::nullopt;
    return record;
  }
  return std::nullopt;
}

std::optional<DeltaBases::Source> DeltaBases::Find(const std::string& relativePath,
                                                   bool archiveBound) {
  if (archiveBound) {
    if (auto record = patchArchive_.Find(relativePath)) {
      const platform::File& file = patchArchive_.FileForReading();
      // A patch archive record that reaches outside its file ends the search; the base archive's
      // record of that name is not used in its place.
      if (!LiesInside(*record, file)) return std::nullopt;
      return Source{&file, uint64_t(record->offset), uint64_t(record->size), {}};
    }
    if (auto record = FindInBaseArchive(relativePath)) {
      return Source{&baseArchive_, uint64_t(record->offset), uint64_t(record->size), {}};
    }
    return std::nullopt;
  }
  auto file = std::make_unique<platform::File>(fileSystem_);
  if (!file->Open(target_ + Shown(relativePath), kReadShared)) return std::nullopt;
  const uint64_t size = file->GetLength();
  // The File lives on the heap, so this pointer stays valid while the Source that owns it is moved
  // around.
  platform::File* raw = file.get();
  return Source{raw, 0, size, std::move(file)};
}

std::optional<std::string> DeltaBases::Check(const std::string& relativePath, bool archiveBound,
                                             const DeltaRecord& record, bool keep) {
  const std::string shown = Shown(relativePath);
  // The previous base goes before the next is read, so the two never occupy memory together. With
  // keptPath_ empty, a Check that fails or throws leaves nothing for Load to pick up.
  if (keep) {
    kept_.clear();
    kept_.shrink_to_fit();
    keptPath_.clear();
  }
  std::optional<Source> source = Find(relativePath, archiveBound);
  if (!source) return shown + " is missing";
  if (source->size != record.baseSize) {
    return shown + " has " + std::to_string(source->size) + " bytes, not the " +
           std::to_string(record.baseSize) + " of the version this update was made for";
  }
  const Hashed hashed = Hash(*source, keep);
  std::optional<std::string> refused;
  // Tested before the digest, which after a short read covers only part of the base.
  if (hashed.read != source->size) {
    refused = shown + " ended early";
  } else if (hashed.digest != record.baseHash) {
    refused = shown + " differs from the version this update was made for";
  }
  // A mapped base is mapped again for its entry: nothing to keep.
  if (keep && !hashed.mapped) {
    if (refused) {
      kept_.clear();
      kept_.shrink_to_fit();
    } else {
      // Set only once size and hash have matched, so a non-empty keptPath_ means that kept_ holds
      // a verified base.
      keptPath_ = relativePath;
      keptArchiveBound_ = archiveBound;
    }
  }
  return refused;
}

DeltaBases::Hashed DeltaBases::Hash(Source& source, bool keep) {
  Hashed hashed;
  if (const auto mapped = source.file->MapForReading(source.offset, source.size)) {
    hashed = {Sha256::Of(mapped->data(), mapped->size()), source.size, true};
    return hashed;
  }
  // The hash runs on a thread of its own while the next piece is read.
  if (keep) {
    // Sized once, before the loop, so the pieces handed to the hash do not move while later ones
    // are read.
    kept_.resize(source.size);
  } else {
    buffer_.resize(kReadPiece);
  }
  HashPipe hash(kReadPiece);
  source.file->Seek(static_cast<int64_t>(source.offset), platform::SeekFrom::begin);
  while (hashed.read < source.size) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<uint64_t>(source.size - hashed.read, kReadPiece));
    uint8_t* into = keep ? kept_.data() + hashed.read : buffer_.data();
    // A short piece is neither hashed nor counted: if the third read of a 2.5 MiB source fails,
    // hashed.read stays at 2 MiB, which Check reports as ended early.
    if (source.file->Read(into, piece) != piece) break;
    if (keep) {
      hash.UpdateInPlace(into, piece);
    } else {
      hash.Update(into, piece);
    }
    hashed.read += piece;
  }
  hashed.digest = hash.Finish();
  return hashed;
}

std::optional<DeltaBases::Fingerprint> DeltaBases::FingerprintOf(const std::string& relativePath,
                                                                 bool archiveBound) {
  std::optional<Source> source = Find(relativePath, archiveBound);
  if (!source) return std::nullopt;
  // A file that ends early is not the file it said it was: its size tells the caller so.
  const Hashed hashed = Hash(*source, /*keep=*/false);
  return Fingerprint{hashed.read, hashed.digest};
}

bool DeltaBases::Load(const std::string& relativePath, bool archiveBound, const DeltaRecord& record,
                      DeltaBase& into) {
  into.Release();
  if (!keptPath_.empty() && keptPath_ == relativePath && keptArchiveBound_ == archiveBound) {
    // A kept base serves one Load; asking for the same name again goes back to the file.
    keptPath_.clear();
    if (kept_.size() != record.baseSize) return false;
    into.copy_ = std::move(kept_);
    kept_ = {};
    return true;
  }
  std::optional<Source> source = Find(relativePath, archiveBound);
  if (!source || source->size != record.baseSize) return false;
  // The mapping outlives `source`, whose own File, if it has one, is closed on return.
  if ((into.mapped_ = source->file->MapForReading(source->offset, source->size))) return true;
  into.copy_.resize(source->size);
  source->file->Seek(static_cast<int64_t>(source->offset), platform::SeekFrom::begin);
  for (uint64_t done = 0; done < source->size;) {
    // With no hash running beside the reads, pieces are up to 8 MiB: a 20 MiB base is read as 8, 8
    // and 4.
    const std::size_t piece =
        static_cast<std::size_t>(std::min<uint64_t>(source->size - done, kReadPiece * 8));
    if (source->file->Read(into.copy_.data() + done, piece) != piece) return false;
    done += piece;
  }
  return true;
}

}  // namespace package
