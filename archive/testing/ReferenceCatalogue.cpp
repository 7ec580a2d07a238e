/*
 * Keeps each file twice, as an extent in a list ordered by offset and as a copy in a map by name
 * key, so a placement has to change both. Place decides from the map whether a file is new,
 * unchanged, shrinking or growing. FindRoom then picks the offset and inserts into the list only,
 * leaving the map to Place. Lookups and listings read the list.
 */
#include "archive/testing/ReferenceCatalogue.h"

#include <algorithm>
#include <iterator>

#include "archive/NameKey.h"

using namespace archive_format;

void ReferenceCatalogue::Load(const std::vector<archive::ArchiveIndexEntry>& records) {
  extents_.clear();
  nameMap_.clear();
  // The reserved extent gets no map entry, so it does not count towards kMaxRecords.
  extents_.push_back(ReservedExtent());
  for (const archive::ArchiveIndexEntry& record : records) {
    // The first record of a key wins; later ones are left out of both list and map.
    if (nameMap_.emplace(archive::NameKey(record.name), record).second) extents_.push_back(record);
  }
  std::vector<archive::ArchiveIndexEntry> sorted(extents_.begin(), extents_.end());
  // Stable, so records with equal offsets keep their index order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.offset < b.offset; });
  extents_.assign(sorted.begin(), sorted.end());
}

std::optional<int32_t> ReferenceCatalogue::Place(const std::string& name, int32_t size,
                                                 const LengthQuery& fileLength) {
  if (name.size() > kMaxNameLength || name.find('\0') != std::string::npos || size < 0) {
    return std::nullopt;
  }
  const std::string key = archive::NameKey(name);
  auto found = nameMap_.find(key);
  if (found == nameMap_.end()) {
    if (nameMap_.size() >= kMaxRecords) return std::nullopt;
    const std::optional<int32_t> offset = FindRoom(name, size, fileLength);
    if (offset) nameMap_.emplace(key, archive::ArchiveIndexEntry{name, *offset, size});
    return offset;
  }
  archive::ArchiveIndexEntry& e = found->second;
  if (size == e.size) return e.offset;
  // A shrinking file stays where it is, and the bytes it gives up become a gap: 100 cut to 60
  // frees 40.
  if (size < e.size) {
    e.size = size;
    Extent extent = FindExtent(name);
    if (extent == extents_.end()) return std::nullopt;
    extent->size = size;
    return e.offset;
  }
  Extent extent = FindExtent(name);
  const archive::ArchiveIndexEntry old = *extent;
  // The old extent goes first so that its own bytes count as free. A file at 1000 growing from 100
  // to 150 can stay there if its neighbours end at 1000 and start at 1200.
  Extent behind = extents_.erase(extent);
  const std::optional<int32_t> offset = FindRoom(name, size, fileLength);
  if (!offset) {
    // List iterators survive the erasure, so the old extent returns to its exact position.
    extents_.insert(behind, old);
    return std::nullopt;
  }
  e.offset = *offset;
  e.size = size;
  return offset;
}

std::optional<int32_t> ReferenceCatalogue::FindRoom(const std::string& name, int32_t size,
                                                    const LengthQuery& fileLength) {
  // Walk the extents that occupy bytes; the first one followed by a large enough gap, or else
  // the last one, gives its end.
  Extent previous = extents_.end();
  Extent chosen = extents_.end();
  for (Extent q = extents_.begin(); q != extents_.end(); ++q) {
    if (q->size == 0) continue;
    // An exact fit is enough: after an end at 1100, 100 bytes fit before an extent at 1200. Space
    // ahead of the first occupied extent is not considered.
    if (previous != extents_.end() &&
        int64_t{previous->offset} + previous->size + size <= q->offset) {
      chosen = previous;
      break;
    }
    previous = q;
  }
  if (chosen == extents_.end()) chosen = previous;

  int64_t offset;
  Extent at;
  if (chosen == extents_.end()) {
    // The file length is asked for only when no extent occupies bytes.
    offset = fileLength();
    at = extents_.end();
  } else {
    offset = int64_t{chosen->offset} + chosen->size;
    // Behind the chosen extent and the empty ones that follow it without passing the offset.
    at = std::next(chosen);
    // Passing these empty extents keeps the offsets ascending.
    while (at != extents_.end() && at->size == 0 && at->offset <= offset)
      ++at;
  }
  // Checked before the insertion and before narrowing to 32 bits, so a refusal leaves the list as
  // it was.
  if (offset + size > kMaxEnd) return std::nullopt;
  extents_.insert(at, archive::ArchiveIndexEntry{name, static_cast<int32_t>(offset), size});
  return static_cast<int32_t>(offset);
}

ReferenceCatalogue::Extent ReferenceCatalogue::FindExtent(const std::string& name) {
  const std::string key = archive::NameKey(name);
  // Before Load the list is empty, and stepping past its begin would be undefined.
  if (extents_.empty()) return extents_.end();
  for (Extent it = std::next(extents_.begin()); it != extents_.end(); ++it) {
    if (archive::NameKey(it->name) == key) return it;
  }
  return extents_.end();
}

std::optional<archive::ArchiveIndexEntry> ReferenceCatalogue::Find(const std::string& name) const {
  const std::string key = archive::NameKey(name);
  if (extents_.empty()) return std::nullopt;
  for (auto it = std::next(extents_.begin()); it != extents_.end(); ++it) {
    if (archive::NameKey(it->name) == key) return *it;
  }
  return std::nullopt;
}

std::vector<archive::ArchiveIndexEntry> ReferenceCatalogue::Extents() const {
  return std::vector<archive::ArchiveIndexEntry>(extents_.begin(), extents_.end());
}
