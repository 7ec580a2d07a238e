/*
 * Checks an archive in two forms: as the live catalogue holds it, and as raw file bytes decoded
 * through the format helpers. Both checks stop at the first broken rule and return it as text, so
 * an empty string means that no rule broke. Their steps are ordered so that each read or sum rests
 * on a test before it. Both end in the same overlap scan, which needs ascending offsets: the
 * catalogue check has proved that order by then, while the index check sorts its records first.
 */
#include "archive/testing/ArchiveInvariants.h"

#include <algorithm>
#include <set>
#include <utility>

#include "archive/ArchiveFormat.h"
#include "archive/NameKey.h"
#include "archive/ResourceArchive.h"

namespace archive_testing {

using namespace archive_format;

namespace {

std::string Show(const archive::ArchiveIndexEntry& e) {
  return "{" + e.name + ", " + std::to_string(e.offset) + ", " + std::to_string(e.size) + "}";
}

// Of extents in ascending offset order: the first two occupied ranges that overlap, if any.
std::string FirstOverlap(const std::vector<archive::ArchiveIndexEntry>& sorted) {
  const archive::ArchiveIndexEntry* furthest = nullptr;  // the occupied range that ends last so far
  for (const archive::ArchiveIndexEntry& e : sorted) {
    // An empty file occupies no bytes, so it may share an offset with anything.
    if (e.size <= 0) continue;
    // Ranges that only touch are fine: after offset 100 and size 50, a start at 150 passes and 149
    // overlaps. The sums are 64-bit because an end may exceed what int32_t holds.
    if (furthest && int64_t{e.offset} < int64_t{furthest->offset} + furthest->size) {
      return Show(*furthest) + " overlaps " + Show(e);
    }
    if (!furthest || int64_t{e.offset} + e.size > int64_t{furthest->offset} + furthest->size) {
      furthest = &e;
    }
  }
  return "";
}

}  // namespace

std::string CatalogueProblem(const archive::ResourceArchive& archive) {
  const std::vector<archive::ArchiveIndexEntry> extents = archive.Extents();
  if (extents.empty() || extents[0] != ReservedExtent()) {
    return "the reserved extent does not head the list";
  }
  for (std::size_t i = 1; i < extents.size(); ++i) {
    const archive::ArchiveIndexEntry& e = extents[i];
    // Equal offsets pass, since empty extents may share one.
    if (e.offset < extents[i - 1].offset) return "offsets descend at " + Show(e);
    if (e.size < 0 || e.offset < 0) return "negative offset or size in " + Show(e);
    if (e.size > 0 && e.offset < static_cast<int64_t>(kDataStart)) {
      return Show(e) + " occupies bytes below the data area";
    }
    if (int64_t{e.offset} + e.size > kMaxEnd) return Show(e) + " ends past 2^31 - 1";
    const std::optional<archive::ArchiveIndexEntry> found = archive.Find(e.name);
    if (!found || *found != e) {
      return "the name map gives " + (found ? Show(*found) : "nothing") + " for " + Show(e);
    }
  }
  // Each extent was found by its name above, so a differing count means surplus names in the map
  // or an extent listed twice.
  if (archive.NameCount() != extents.size() - 1) {
    return std::to_string(archive.NameCount()) + " names for " +
           std::to_string(extents.size() - 1) + " extents";
  }
  std::vector<archive::ArchiveIndexEntry> rest(extents.begin() + 1, extents.end());
  const std::string overlap = FirstOverlap(rest);
  if (!overlap.empty()) return overlap;
  for (const archive::ArchiveIndexEntry& e : rest) {
    // Offsets ascend from the reserved extent, so nothing starts before it, and starting before
    // its end is enough to overlap it.
    if (e.size > 0 && e.offset < extents[0].offset + extents[0].size) {
      return Show(e) + " overlaps the reserved extent";
    }
  }
  return "";
}

std::string ArchiveFileProblem(const Bytes& file, const std::set<std::string>& unfinished) {
  return ArchiveIndexProblem(file, file.size(), unfinished);
}

std::string ArchiveIndexProblem(const Bytes& file, uint64_t fileLength,
                                const std::set<std::string>& unfinished) {
  if (fileLength < kDataStart) return "the file is shorter than header and index region";
  if (file.size() < kHeaderSize) return "the header is missing";
  const archive::ArchiveHeader header = DecodeHeader(file.data());
  if (header.magic != kMagic) return "the header has no magic";
  if (header.indexOffset != kHeaderSize) return "the index does not follow the header";
  // Zero passes: an index without records is valid. With 128-byte records, 256 is two whole ones
  // and 200 is refused.
  if (header.indexSize > kIndexRegionSize || header.indexSize % kIndexRecordSize != 0) {
    return "index size " + std::to_string(header.indexSize) + " is not whole records in the region";
  }
  if (file.size() < uint64_t{kHeaderSize} + header.indexSize) return "the index is missing";
  std::vector<archive::ArchiveIndexEntry> records;
  std::set<std::string> keys;
  for (uint32_t at = 0; at < header.indexSize; at += kIndexRecordSize) {
    archive::ArchiveIndexEntry r = DecodeIndexRecord(file.data() + kHeaderSize + at);
    if (r.name.size() > kMaxNameLength) return "a name fills its field without a NUL";
    // Names are compared by key, so two spellings with one key count as duplicates.
    if (!keys.insert(archive::NameKey(r.name)).second) return "two records name " + r.name;
    if (r.size < 0 || r.offset < 0) return "negative offset or size in " + Show(r);
    if (r.size == 0 && r.offset != 0) return "an empty file with an offset: " + Show(r);
    const bool pastTheEnd = uint64_t(r.offset) + uint64_t(r.size) > fileLength;
    // Being unfinished excuses only the end; a start below the data area still fails. The name
    // must match as recorded, not by key.
    if (r.size > 0 && (r.offset < static_cast<int64_t>(kDataStart) ||
                       (pastTheEnd && unfinished.count(r.name) == 0))) {
      return Show(r) + " lies outside the data area or the file";
    }
    records.push_back(std::move(r));
  }
  // Records may stand in the index in any order of offset.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.offset < b.offset; });
  return FirstOverlap(records);
}

}  // namespace archive_testing
