// The catalogue's first-fit search and the plain list walk it must agree with, driven side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveCatalogue.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "archive/testing/ReferenceCatalogue.h"

namespace placement_testing {

using archive_testing::Describe;
using Entries = std::vector<archive::ArchiveIndexEntry>;

inline constexpr int64_t kFileLength = 0x300000;

// Drives both catalogues with the same calls and stops at the first difference.
class Twins {
 public:
  explicit Twins(const Entries& records) {
    fast_.Load(records);
    plain_.Load(records);
    EXPECT_EQ(fast_.Extents(), plain_.Extents()) << "after loading";
  }

  // False at the first difference, with the reason as a test failure. The lists are compared
  // when `compareLists` is set: that costs a copy of both.
  bool Place(const std::string& name, int32_t size, std::size_t step, bool compareLists = true) {
    const auto length = [] { return kFileLength; };
    const std::optional<int32_t> fast = fast_.Place(name, size, length).offset();
    const std::optional<int32_t> plain = plain_.Place(name, size, length);
    if (fast != plain) {
      ADD_FAILURE() << "step " << step << ": Place(" << name << ", " << size << ") gave "
                    << (fast ? std::to_string(*fast) : "refusal") << ", the walk "
                    << (plain ? std::to_string(*plain) : "refusal");
      return false;
    }
    if (!compareLists) return true;
    const Entries fastList = fast_.Extents();
    const Entries plainList = plain_.Extents();
    if (fastList != plainList) {
      ADD_FAILURE() << "step " << step << ": Place(" << name << ", " << size
                    << ") left the lists different\nfast:" << Describe(fastList)
                    << "\nwalk:" << Describe(plainList);
      return false;
    }
    if (fast_.Find(name) != plain_.Find(name)) {
      ADD_FAILURE() << "step " << step << ": Find(" << name << ") differs";
      return false;
    }
    return true;
  }

  std::size_t NameCount() const { return fast_.NameCount(); }

 private:
  archive::ArchiveCatalogue fast_;
  ReferenceCatalogue plain_;
};

}  // namespace placement_testing
