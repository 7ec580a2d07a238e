// The archive's extents in list order, with a first-fit search in O(log n).
//
// A treap ordered by position, not by key: elements stay where they were put, and the catalogue
// puts them so that offsets ascend. Every subtree keeps a summary of its run of the list: the
// first offset and last end among its elements that occupy bytes (size > 0), and the largest gap
// between two consecutive occupying elements inside it. One descent then finds the first
// occupying element followed by a gap of a given size, which is what a walk from the head of the
// list would find. Elements of size 0 occupy nothing: they neither end nor start a gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/ArchiveFormat.h"

namespace archive {

class ExtentTree {
 public:
  // Names an element for as long as it is in the tree.
  using Handle = int32_t;

  void Clear();
  // Replaces the contents by `inOrder`, in list order, in O(n): the element at position i gets
  // handle i. The tree is the one that inserting the elements one by one at the tail would build.
  void Assign(std::vector<ArchiveIndexEntry> inOrder);
  std::size_t Size() const { return root_ == kNone ? 0 : nodes_[root_].sum.count; }

  // Puts `entry` so that it becomes the element at `position` (0 = head, Size() = tail).
  Handle InsertAt(std::size_t position, ArchiveIndexEntry entry);
  void Erase(Handle element);
  // Gives an element a new offset and size in place; the caller keeps the offsets ascending.
  void Update(Handle element, int32_t offset, int32_t size);

  const ArchiveIndexEntry& Get(Handle element) const { return nodes_[element].entry; }
  std::size_t PositionOf(Handle element) const;

  struct Fit {
    int64_t offset;        // the end of the element found: where the new bytes go
    std::size_t position;  // where the new element goes in the list
  };
  // The first occupying element q in list order that either is the last occupying element or is
  // followed by at least `size` free bytes before the next occupying element. The new element's
  // position is behind q and behind the zero-size elements that follow q with an offset no
  // greater than q's end, so offsets keep ascending. Nothing when no element occupies bytes.
  std::optional<Fit> FirstFit(int64_t size) const;

  // Calls visit(const ArchiveIndexEntry&) for every element in list order.
  template <class Visit>
  void ForEach(Visit&& visit) const;

 private:
  static constexpr Handle kNone = -1;

  struct Summary {
    uint32_t count = 0;
    bool occupied = false;    // some element has a nonzero size
    int64_t firstOffset = 0;  // offset of the first occupying element
    int64_t lastEnd = 0;      // end of the last occupying element
    int64_t maxGap;           // largest gap between consecutive occupying elements
    int64_t maxOffset;        // largest offset of any element
  };

  struct Node {
    ArchiveIndexEntry entry;
    uint32_t priority;
    Handle left = kNone;
    Handle right = kNone;
    Handle parent = kNone;
    Summary sum;
  };

  static Summary Single(const ArchiveIndexEntry& entry);
  static Summary Join(const Summary& a, const Summary& b);
  const Summary& Sum(Handle t) const;
  std::size_t Count(Handle t) const { return t == kNone ? 0 : nodes_[t].sum.count; }
  void Pull(Handle t);
  void Split(Handle t, std::size_t count, Handle& left, Handle& right);
  Handle Merge(Handle a, Handle b);
  // First position at or after `from`, inside subtree t, of an element that occupies bytes or
  // starts after `end`. Positions are relative to the subtree.
  std::optional<std::size_t> FirstBoundary(Handle t, std::size_t from, int64_t end) const;
  Handle NewNode(ArchiveIndexEntry entry);
  uint32_t NextPriority();
  // Computes the summaries of subtree t from its leaves up.
  void PullAll(Handle t);

  std::vector<Node> nodes_;
  std::vector<Handle> free_;
  Handle root_ = kNone;
  uint32_t random_ = 0x9E3779B9u;
};

template <class Visit>
void ExtentTree::ForEach(Visit&& visit) const {
  std::vector<Handle> stack;
  Handle t = root_;
  while (t != kNone || !stack.empty()) {
    while (t != kNone) {
      stack.push_back(t);
      t = nodes_[t].left;
    }
    t = stack.back();
    stack.pop_back();
    visit(nodes_[t].entry);
    t = nodes_[t].right;
  }
}

}  // namespace archive
