/*
 * Converts delta records between their 72 stored bytes and DeltaRecord, and judges whether a
 * record fits its directory entry. Decoding and encoding check nothing; every rule about field
 * values sits in IsWellFormed, which works on the decoded form. The two marker strings take no
 * part in this.
 */
#include "package/delta/DeltaFormat.h"

#include <algorithm>
#include <cstring>

#include "platform/LittleEndian.h"

namespace package {

// Kept in every program that reads delta tables, the stub among them, even though nothing reads
// it at run time: mkpatch finds it in the stub's image.
[[gnu::used]] const char kDeltaStubMarker[] = "patch-stub-applies:zstd-delta-entries:v1";
[[gnu::used]] const char kReleaseStubMarker[] = "patch-stub-applies:release-entries:v1";

// Layout: method at 0, base size at 4, base hash at 8, result hash at 40, so 4 + 4 + 32 + 32 = 72
// bytes. EncodeDeltaRecord must use the same offsets.
DeltaRecord DecodeDeltaRecord(const void* at) {
  const auto* bytes = static_cast<const uint8_t*>(at);
  DeltaRecord record;
  record.method = static_cast<EntryMethod>(platform::LoadLE32(bytes));
  record.baseSize = platform::LoadLE32(bytes + 4);
  std::memcpy(record.baseHash.data(), bytes + 8, 32);
  std::memcpy(record.resultHash.data(), bytes + 40, 32);
  return record;
}

void EncodeDeltaRecord(const DeltaRecord& record, void* at) {
  auto* bytes = static_cast<uint8_t*>(at);
  platform::StoreLE32(bytes, static_cast<uint32_t>(record.method));
  platform::StoreLE32(bytes + 4, record.baseSize);
  std::memcpy(bytes + 8, record.baseHash.data(), 32);
  std::memcpy(bytes + 40, record.resultHash.data(), 32);
}

bool IsWellFormed(const DeltaRecord& record, uint32_t unpackedSize, bool releasePackage,
                  uint32_t packedSize, uint32_t dataOffset) {
  switch (record.method) {
    case EntryMethod::whole:
      return record == DeltaRecord{};
    case EntryMethod::zstdDelta:
      return record.baseSize <= kMaxDeltaFileSize && unpackedSize <= kMaxDeltaFileSize;
    // Comparing against a record built with this one's own result hash lets that hash be anything,
    // while base size and base hash must be zero.
    case EntryMethod::fallback:
      return releasePackage &&
             record == DeltaRecord{EntryMethod::fallback, 0, {}, record.resultHash};
    case EntryMethod::removal:
      return releasePackage && record == DeltaRecord{EntryMethod::removal, 0, {}, {}} &&
             unpackedSize == 0 && packedSize == 0 && dataOffset == 0;
  }
  // Reached by method numbers outside the enum, such as 4, which decoding lets through.
  return false;
}

}  // namespace package
