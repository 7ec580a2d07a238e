// The delta table of a package: one 72-byte record per directory record, in the same order, in
// front of the directory. Only a package that holds at least one delta entry has the table, and
// its footer then carries kDeltaPackageMagic instead of kPackageMagic, so a patcher that knows
// only whole-file entries refuses the package instead of misapplying it. doc/package-format.md
// has the byte tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/delta/Sha256.h"

namespace package {

// "KCAD" on disk (bytes 4B 43 41 44), read as a little-endian integer.
inline constexpr uint32_t kDeltaPackageMagic = 0x4441434B;
// "KCAR" on disk (bytes 4B 43 41 52): a package made from several releases. Its delta table is
// laid out as a "KCAD" package's, and may hold the methods a release package adds (fallback,
// removal) and several alternatives for one file. A patcher that knows only "KCAP" and "KCAD"
// refuses it as invalid rather than misapplying it.
inline constexpr uint32_t kReleasePackageMagic = 0x5241434B;
inline constexpr std::size_t kDeltaRecordSize = 72;

// Whether a package of this footer magic carries a delta table in front of its directory.
inline constexpr bool HasDeltaTable(uint32_t magic) {
  return magic == kDeltaPackageMagic || magic == kReleasePackageMagic;
}

// How an entry's stream makes its file.
enum class EntryMethod : uint32_t {
  whole = 0,      // a zlib stream of the whole file, as in a package without delta table
  zstdDelta = 1,  // one zstd frame that decodes to the file with the base as its prefix
  // Release packages only. A zlib stream of the whole file, used where no delta of its
  // alternatives matches the installed file; `resultHash` is the file's SHA-256.
  fallback = 2,
  // Release packages only. The stored path names a file the update removes: no stream
  // (`unpackedSize`, `packedSize` and `dataOffset` 0) and the rest of the record zero.
  removal = 3,
};

// The largest base and the largest result of a delta entry. Applying a delta maps its base and
// decodes the whole result into scratch space of its size, so this bounds the address space and
// the scratch disk space an update needs; mkpatch packs larger files whole.
inline constexpr uint32_t kMaxDeltaFileSize = 1u << 30;
// The largest zstd window a delta frame may ask for (2^30 bytes).
inline constexpr unsigned kMaxDeltaWindowLog = 30;

struct DeltaRecord {
  EntryMethod method = EntryMethod::whole;
  uint32_t baseSize = 0;      // size of the file the delta applies to
  Sha256Digest baseHash{};    // its SHA-256
  Sha256Digest resultHash{};  // SHA-256 of the file the delta makes (its size: unpackedSize)

  bool IsDelta() const { return method == EntryMethod::zstdDelta; }
  bool IsFallback() const { return method == EntryMethod::fallback; }
  bool IsRemoval() const { return method == EntryMethod::removal; }
  // One of the alternative ways to one file of a release package: a delta or the fallback. In a
  // release package they all carry the file's result hash, so a file that is already the new
  // one is left alone.
  bool IsAlternative() const { return IsDelta() || IsFallback(); }
  bool operator==(const DeltaRecord&) const = default;
};

// `at` points at kDeltaRecordSize bytes. The method is taken as stored: callers refuse a method
// they do not know (IsKnown).
DeltaRecord DecodeDeltaRecord(const void* at);
void EncodeDeltaRecord(const DeltaRecord& record, void* at);
// A whole entry's record is all zero but for its method; a delta entry's sizes stay within the
// limits above. With `releasePackage` (footer kReleasePackageMagic) a fallback's record is zero
// but for its method and result hash, and a removal's all zero but for its method, with a
// directory record of no stream (`packedSize` and `dataOffset` 0 too); without it those two
// methods are unknown.
bool IsWellFormed(const DeltaRecord& record, uint32_t unpackedSize, bool releasePackage = false,
                  uint32_t packedSize = 0, uint32_t dataOffset = 0);

// The text that a stub able to apply delta entries carries in its image, and mkpatch looks for
// before it puts delta entries behind a stub.
extern const char kDeltaStubMarker[];
// Likewise for release packages (kReleasePackageMagic): several bases, fallbacks, removals.
extern const char kReleaseStubMarker[];

}  // namespace package
