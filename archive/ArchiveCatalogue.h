// The catalogue of an archive opened for update: its extents in ascending offset order, headed
// by the reserved extent over the header and index region, and a map from name key to extent.
//
// Placement is first fit: a file goes behind the first occupying extent that is followed by a
// large enough gap, or behind the last one. The result is exactly that of walking the list from
// its head, but the search takes O(log n) (see ExtentTree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/ExtentTree.h"

namespace archive {

// Why a file could not be placed in an archive.
enum class PlaceRefusal {
  kBadName,  // over 119 bytes, or holding a NUL
  kNegativeSize,
  kIndexFull,  // a new name while 16384 names are recorded
  kNoRoom,     // no gap fits, and behind the last extent it would end past 2^31 - 1
};

// The reason in words for the user, e.g. "the archive already holds 16384 names".
const char* DescribePlaceRefusal(PlaceRefusal refusal);

// Where a placement put the file, or why it was refused. True when placed.
class PlaceResult {
 public:
  static PlaceResult PlacedAt(int32_t offset) { return PlaceResult(offset, {}); }
  static PlaceResult Refused(PlaceRefusal why) { return PlaceResult(std::nullopt, why); }

  explicit operator bool() const { return offset_.has_value(); }
  // Where the file goes; nothing when refused.
  std::optional<int32_t> offset() const { return offset_; }
  // Only when refused.
  PlaceRefusal refusal() const { return refusal_; }

 private:
  PlaceResult(std::optional<int32_t> offset, PlaceRefusal refusal)
      : offset_(offset), refusal_(refusal) {}

  std::optional<int32_t> offset_;
  PlaceRefusal refusal_;
};

// What may happen to the bytes a name held before it is placed anew.
enum class OldBytes {
  mayBeOverwritten,  // the placement rules below: same or smaller size stays where it is
  kept,  // the new extent lies elsewhere, so the old bytes stay readable and need no saving
};

class ArchiveCatalogue {
 public:
  // Returns the archive file's current length; asked only when no extent occupies bytes.
  using LengthQuery = std::function<int64_t()>;

  void Clear();

  // Starts afresh from index records in index order: the first record of a name key wins, the
  // extents are sorted by offset (stable) behind the reserved extent. The records must have
  // passed IsTrustworthyRecord.
  void Load(const std::vector<ArchiveIndexEntry>& records);

  // Decides where `size` bytes under `name` go and records them there:
  //  - a new name goes to the first gap that fits (FindRoom);
  //  - the same size stays where it is;
  //  - a smaller size stays where it is and frees the rest of the old range;
  //  - a larger size gives up its range and is placed like a new name.
  // With OldBytes::kept a recorded name instead gets a new extent, found while its old range
  // still counts as occupied, and gives the old range up afterwards (free for later placements);
  // only when no room is found that way is it placed by the rules above.
  // Returns the offset, or the refusal with the catalogue unchanged: a name over 119 bytes or
  // holding a NUL, a negative size, a new name when 16384 names are recorded, or an end past
  // 2^31 - 1.
  // The recorded letter case changes only when the extent is new (a new name or a larger size).
  PlaceResult Place(const std::string& name, int32_t size, const LengthQuery& fileLength,
                    OldBytes oldBytes = OldBytes::mayBeOverwritten);

  // The extent recorded under the name key of `name`, in the letter case the next commit writes.
  std::optional<ArchiveIndexEntry> Find(const std::string& name) const;
  // Drops the extent recorded under the name key of `name`: its range is free for the next
  // placements, and the next IndexRecords lacks it. True when there was one. The reserved extent
  // has no name here.
  bool Forget(const std::string& name);
  // Every extent in list order, the reserved extent first.
  std::vector<ArchiveIndexEntry> Extents() const;
  std::size_t NameCount() const { return nameMap_.size(); }
  // The index records a commit writes: every extent but the reserved one, in list order, a
  // zero-size one with offset 0.
  std::vector<ArchiveIndexEntry> IndexRecords() const;

 private:
  using Handle = ExtentTree::Handle;

  // Inserts {name, offset, size} at the first fit; nothing when its end would pass 2^31 - 1.
  std::optional<Handle> FindRoom(const std::string& name, int32_t size,
                                 const LengthQuery& fileLength);
  void ResizeExtent(Handle extent, int32_t size);
  void RemoveExtent(Handle extent);

  ExtentTree extents_;
  std::unordered_map<std::string, Handle> nameMap_;
  bool loaded_ = false;  // the reserved extent heads the list
};

// A record that can be trusted: offset and size not negative, its end not past 2^31 - 1, and
// data (a nonzero size) never below the data area.
bool IsTrustworthyRecord(const ArchiveIndexEntry& record);

}  // namespace archive
