// The catalogue as a plain doubly linked list walked from its head on every placement, with a
// name map holding copies of the entries. Slow (each placement is linear), but simple enough to
// check by reading; the real catalogue must give exactly its results.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/ArchiveFormat.h"

class ReferenceCatalogue {
 public:
  using LengthQuery = std::function<int64_t()>;

  void Load(const std::vector<archive::ArchiveIndexEntry>& records);
  std::optional<int32_t> Place(const std::string& name, int32_t size,
                               const LengthQuery& fileLength);
  std::optional<archive::ArchiveIndexEntry> Find(const std::string& name) const;
  std::vector<archive::ArchiveIndexEntry> Extents() const;

 private:
  using Extent = std::list<archive::ArchiveIndexEntry>::iterator;

  std::optional<int32_t> FindRoom(const std::string& name, int32_t size,
                                  const LengthQuery& fileLength);
  // The first extent behind the reserved one whose name matches; end() when none does.
  Extent FindExtent(const std::string& name);

  std::list<archive::ArchiveIndexEntry> extents_;
  std::unordered_map<std::string, archive::ArchiveIndexEntry> nameMap_;
};
