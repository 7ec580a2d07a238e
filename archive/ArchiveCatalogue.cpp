#include "archive/ArchiveCatalogue.h"

#include <algorithm>
#include <utility>

#include "archive/NameKey.h"

namespace archive {

using namespace archive_format;

namespace {

// The sum is taken in 64 bits, so an int32 offset and size cannot wrap: 2147483647 + 1 gives
// 2147483648, which compares as past kMaxEnd.
int64_t End(int64_t offset, int64_t size) {
  return offset + size;
}

}  // namespace

// A zero-size record passes with offset 0, the form IndexRecords gives it, while one byte of data
// at 0x200013 fails.
bool IsTrustworthyRecord(const ArchiveIndexEntry& record) {
  return record.offset >= 0 && record.size >= 0 && End(record.offset, record.size) <= kMaxEnd &&
         (record.size == 0 || record.offset >= static_cast<int64_t>(kDataStart));
}

const char* DescribePlaceRefusal(PlaceRefusal refusal) {
  switch (refusal) {
    case PlaceRefusal::kBadName:
      return "its name is longer than 119 bytes or holds a NUL";
    case PlaceRefusal::kNegativeSize:
      return "its size is negative";
    case PlaceRefusal::kIndexFull:
      return "the archive already holds 16384 names";
    case PlaceRefusal::kNoRoom:
      return "the archive has no room for it below 2 GiB";
  }
  return "the archive refused it";
}

void ArchiveCatalogue::Clear() {
  extents_.Clear();
  nameMap_.clear();
  loaded_ = false;
}

void ArchiveCatalogue::Load(const std::vector<ArchiveIndexEntry>& records) {
  Clear();
  // The records that count, by their index in `records`: the first of each name key. The name
  // map holds, per key, the record's place in `kept` for now, and the tree's handle once the
  // tree is built.
  std::vector<std::size_t> kept;
  kept.reserve(records.size());
  nameMap_.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // For a key already present emplace changes nothing and returns false, so the later duplicate
    // is left out of `kept` and the places stay dense.
    if (nameMap_.emplace(NameKey(records[i].name), static_cast<Handle>(kept.size())).second) {
      kept.push_back(i);
    }
  }
  // Sort places, not entries, so each key stays with its extent. The reserved extent (offset 0)
  // heads the list, in front of the zero-size records that also have offset 0.
  std::vector<std::size_t> order(kept.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return records[kept[a]].offset < records[kept[b]].offset;
  });
  std::vector<ArchiveIndexEntry> sorted;
  sorted.reserve(kept.size() + 1);
  sorted.push_back(ReservedExtent());
  // Handle 0 is the reserved extent's. For example, kept offsets 0x300000, 0 and 0x200014 sort to
  // places 1, 2, 0, so places 0, 1, 2 get handles 3, 1, 2.
  std::vector<Handle> handleOf(kept.size());
  for (std::size_t place : order) {
    handleOf[place] = static_cast<Handle>(sorted.size());  // as Assign hands them out
    sorted.push_back(records[kept[place]]);
  }
  extents_.Assign(std::move(sorted));
  for (auto& [key, handle] : nameMap_)
    handle = handleOf[static_cast<std::size_t>(handle)];
  loaded_ = true;
}

PlaceResult ArchiveCatalogue::Place(const std::string& name, int32_t size,
                                    const LengthQuery& fileLength, OldBytes oldBytes) {
  if (name.size() > kMaxNameLength || name.find('\0') != std::string::npos) {
    return PlaceResult::Refused(PlaceRefusal::kBadName);
  }
  if (size < 0) return PlaceResult::Refused(PlaceRefusal::kNegativeSize);
  std::string key = NameKey(name);
  auto found = nameMap_.find(key);
  if (found == nameMap_.end()) {
    // Only a new name meets this limit; a recorded one can still be placed anew when the index is
    // full.
    if (nameMap_.size() >= kMaxRecords) return PlaceResult::Refused(PlaceRefusal::kIndexFull);
    const std::optional<Handle> h = FindRoom(name, size, fileLength);
    if (!h) return PlaceResult::Refused(PlaceRefusal::kNoRoom);
    nameMap_.emplace(std::move(key), *h);
    return PlaceResult::PlacedAt(extents_.Get(*h).offset);
  }
  const Handle old = found->second;
  // This must be a copy: Get returns a reference into the tree's nodes, and the entry is still
  // needed after its extent is removed.
  const ArchiveIndexEntry current = extents_.Get(old);
  if (oldBytes == OldBytes::kept && current.size > 0) {
    // Searching before the removal keeps the new range off the old bytes. On failure nothing has
    // changed yet, and the rules below apply.
    if (const std::optional<Handle> moved = FindRoom(name, size, fileLength)) {
      RemoveExtent(old);
      found->second = *moved;
      return PlaceResult::PlacedAt(extents_.Get(*moved).offset);
    }
  }
  if (size == current.size) return PlaceResult::PlacedAt(current.offset);
  if (size < current.size) {
    ResizeExtent(old, size);
    return PlaceResult::PlacedAt(current.offset);
  }
  // Growing: the old range counts as free for the search. When no room is found the extent goes
  // back where it was.
  const std::size_t position = extents_.PositionOf(old);
  RemoveExtent(old);
  const std::optional<Handle> moved = FindRoom(name, size, fileLength);
  if (!moved) {
    found->second = extents_.InsertAt(position, current);
    return PlaceResult::Refused(PlaceRefusal::kNoRoom);
  }
  found->second = *moved;
  return PlaceResult::PlacedAt(extents_.Get(*moved).offset);
}

std::optional<ArchiveCatalogue::Handle> ArchiveCatalogue::FindRoom(const std::string& name,
                                                                   int32_t size,
                                                                   const LengthQuery& fileLength) {
  int64_t offset;
  std::size_t position;
  if (const std::optional<ExtentTree::Fit> fit = extents_.FirstFit(size)) {
    offset = fit->offset;
    position = fit->position;
  } else {
    // Only a catalogue without extents gets here: nothing to place behind but the file's end.
    offset = fileLength();
    position = extents_.Size();
  }
  // FirstFit treats the space behind the last extent as endless, so the upper limit is enforced
  // here, before the offset is narrowed to 32 bits.
  if (End(offset, size) > kMaxEnd) return std::nullopt;
  return extents_.InsertAt(position, ArchiveIndexEntry{name, static_cast<int32_t>(offset), size});
}

// Place calls this only to shrink. The offset stays, so list order holds; going from 100 to 40
// bytes widens the gap behind by 60.
void ArchiveCatalogue::ResizeExtent(Handle extent, int32_t size) {
  extents_.Update(extent, extents_.Get(extent).offset, size);
}

void ArchiveCatalogue::RemoveExtent(Handle extent) {
  extents_.Erase(extent);
}

std::optional<ArchiveIndexEntry> ArchiveCatalogue::Find(const std::string& name) const {
  auto found = nameMap_.find(NameKey(name));
  if (found == nameMap_.end()) return std::nullopt;
  return extents_.Get(found->second);
}

bool ArchiveCatalogue::Forget(const std::string& name) {
  auto found = nameMap_.find(NameKey(name));
  if (found == nameMap_.end()) return false;
  RemoveExtent(found->second);
  nameMap_.erase(found);
  return true;
}

std::vector<ArchiveIndexEntry> ArchiveCatalogue::Extents() const {
  std::vector<ArchiveIndexEntry> out;
  out.reserve(extents_.Size());
  extents_.ForEach([&out](const ArchiveIndexEntry& e) { out.push_back(e); });
  return out;
}

std::vector<ArchiveIndexEntry> ArchiveCatalogue::IndexRecords() const {
  std::vector<ArchiveIndexEntry> out;
  out.reserve(extents_.Size());
  bool first = true;
  extents_.ForEach([&](const ArchiveIndexEntry& e) {
    // The reserved extent is known by its position, not its name, so a file stored under the same
    // name still gets its record. Before a Load the first extent is an ordinary one and is kept.
    const bool reserved = first && loaded_;
    first = false;
    if (reserved) return;
    out.push_back(ArchiveIndexEntry{e.name, e.size == 0 ? 0 : e.offset, e.size});
  });
  return out;
}

}  // namespace archive
