#include "archive/ExtentTree.h"

#include <algorithm>
#include <utility>

namespace archive {

namespace {

// Stands for "no gap" and for "no next element" in gap arithmetic; far from every int32 sum.
constexpr int64_t kNoGap = INT64_MIN / 4;
constexpr int64_t kNoNext = INT64_MAX / 4;

int64_t End(const ArchiveIndexEntry& e) {
  return int64_t{e.offset} + e.size;
}

// A subtree whose occupying elements include one that is followed by `size` free bytes, when
// the first occupying element after the subtree starts at `next`.
template <class Summary>
bool HasFit(const Summary& s, int64_t next, int64_t size) {
  return s.occupied && (s.maxGap >= size || next - s.lastEnd >= size);
}

}  // namespace

void ExtentTree::Clear() {
  nodes_.clear();
  free_.clear();
  root_ = kNone;
}

ExtentTree::Summary ExtentTree::Single(const ArchiveIndexEntry& entry) {
  Summary s;
  s.count = 1;
  s.occupied = entry.size > 0;
  s.firstOffset = entry.offset;
  s.lastEnd = End(entry);
  s.maxGap = kNoGap;
  s.maxOffset = entry.offset;
  return s;
}

ExtentTree::Summary ExtentTree::Join(const Summary& a, const Summary& b) {
  if (a.count == 0) return b;
  if (b.count == 0) return a;
  Summary s;
  s.count = a.count + b.count;
  s.occupied = a.occupied || b.occupied;
  s.firstOffset = a.occupied ? a.firstOffset : b.firstOffset;
  s.lastEnd = b.occupied ? b.lastEnd : a.lastEnd;
  s.maxGap = std::max(a.maxGap, b.maxGap);
  if (a.occupied && b.occupied) s.maxGap = std::max(s.maxGap, b.firstOffset - a.lastEnd);
  s.maxOffset = std::max(a.maxOffset, b.maxOffset);
  return s;
}

const ExtentTree::Summary& ExtentTree::Sum(Handle t) const {
  static const Summary kEmpty{0, false, 0, 0, kNoGap, kNoGap};
  return t == kNone ? kEmpty : nodes_[t].sum;
}

void ExtentTree::Pull(Handle t) {
  Node& n = nodes_[t];
  n.sum = Join(Join(Sum(n.left), Single(n.entry)), Sum(n.right));
  if (n.left != kNone) nodes_[n.left].parent = t;
  if (n.right != kNone) nodes_[n.right].parent = t;
}

void ExtentTree::Split(Handle t, std::size_t count, Handle& left, Handle& right) {
  if (t == kNone) {
    left = right = kNone;
    return;
  }
  if (Count(nodes_[t].left) >= count) {
    Split(nodes_[t].left, count, left, nodes_[t].left);
    right = t;
  } else {
    Split(nodes_[t].right, count - Count(nodes_[t].left) - 1, nodes_[t].right, right);
    left = t;
  }
  Pull(t);
}

ExtentTree::Handle ExtentTree::Merge(Handle a, Handle b) {
  if (a == kNone) return b;
  if (b == kNone) return a;
  if (nodes_[a].priority > nodes_[b].priority) {
    const Handle right = Merge(nodes_[a].right, b);
    nodes_[a].right = right;
    Pull(a);
    return a;
  }
  const Handle left = Merge(a, nodes_[b].left);
  nodes_[b].left = left;
  Pull(b);
  return b;
}

uint32_t ExtentTree::NextPriority() {
  // xorshift: the shape of the tree needs no better randomness, and a fixed seed keeps runs
  // repeatable. It repeats no value within 2^32 - 1 steps, so priorities never tie.
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return random_;
}

ExtentTree::Handle ExtentTree::NewNode(ArchiveIndexEntry entry) {
  Node node;
  node.sum = Single(entry);
  node.entry = std::move(entry);
  node.priority = NextPriority();
  if (!free_.empty()) {
    const Handle h = free_.back();
    free_.pop_back();
    nodes_[h] = std::move(node);
    return h;
  }
  nodes_.push_back(std::move(node));
  return static_cast<Handle>(nodes_.size() - 1);
}

void ExtentTree::Assign(std::vector<ArchiveIndexEntry> inOrder) {
  Clear();
  nodes_.reserve(inOrder.size());
  // The treap of a sequence is fixed by its order and priorities. Built left to right with the
  // right spine on a stack: a new element takes over, as its left subtree, the part of the spine
  // whose priorities are lower, and hangs below the rest. Each element enters and leaves the
  // stack once.
  std::vector<Handle> spine;
  for (ArchiveIndexEntry& entry : inOrder) {
    Node node;
    node.entry = std::move(entry);
    node.priority = NextPriority();
    const Handle h = static_cast<Handle>(nodes_.size());
    Handle below = kNone;
    while (!spine.empty() && nodes_[spine.back()].priority < node.priority) {
      below = spine.back();
      spine.pop_back();
    }
    node.left = below;
    if (!spine.empty()) nodes_[spine.back()].right = h;
    nodes_.push_back(std::move(node));
    spine.push_back(h);
  }
  root_ = spine.empty() ? kNone : spine.front();
  PullAll(root_);
  if (root_ != kNone) nodes_[root_].parent = kNone;
}

void ExtentTree::PullAll(Handle t) {
  if (t == kNone) return;
  PullAll(nodes_[t].left);
  PullAll(nodes_[t].right);
  Pull(t);
}

ExtentTree::Handle ExtentTree::InsertAt(std::size_t position, ArchiveIndexEntry entry) {
  const Handle h = NewNode(std::move(entry));
  Handle left, right;
  Split(root_, position, left, right);
  root_ = Merge(Merge(left, h), right);
  nodes_[root_].parent = kNone;
  return h;
}

void ExtentTree::Erase(Handle element) {
  Handle left, rest, middle, right;
  Split(root_, PositionOf(element), left, rest);
  Split(rest, 1, middle, right);
  root_ = Merge(left, right);
  if (root_ != kNone) nodes_[root_].parent = kNone;
  nodes_[element] = Node{};
  free_.push_back(element);
}

void ExtentTree::Update(Handle element, int32_t offset, int32_t size) {
  nodes_[element].entry.offset = offset;
  nodes_[element].entry.size = size;
  for (Handle t = element; t != kNone; t = nodes_[t].parent)
    Pull(t);
}

std::size_t ExtentTree::PositionOf(Handle element) const {
  std::size_t position = Count(nodes_[element].left);
  for (Handle child = element, t = nodes_[element].parent; t != kNone;
       child = t, t = nodes_[t].parent) {
    if (nodes_[t].right == child) position += Count(nodes_[t].left) + 1;
  }
  return position;
}

std::optional<ExtentTree::Fit> ExtentTree::FirstFit(int64_t size) const {
  if (!Sum(root_).occupied) return std::nullopt;
  // Descend towards the leftmost fit. `next` is the offset of the first occupying element after
  // the current subtree; `base` is the number of elements before it.
  Handle t = root_;
  int64_t next = kNoNext;
  std::size_t base = 0;
  for (;;) {
    const Node& n = nodes_[t];
    const Summary& right = Sum(n.right);
    const bool occupies = n.entry.size > 0;
    const int64_t afterNode = right.occupied ? right.firstOffset : next;
    const int64_t afterLeft = occupies ? int64_t{n.entry.offset} : afterNode;
    if (HasFit(Sum(n.left), afterLeft, size)) {
      next = afterLeft;
      t = n.left;
      continue;
    }
    base += Count(n.left);
    if (occupies && afterNode - End(n.entry) >= size) break;
    base += 1;
    t = n.right;  // the fit lies to the right, since the subtree holds one
  }
  const int64_t end = End(nodes_[t].entry);
  const std::optional<std::size_t> boundary = FirstBoundary(root_, base + 1, end);
  return Fit{end, boundary.value_or(Size())};
}

std::optional<std::size_t> ExtentTree::FirstBoundary(Handle t, std::size_t from,
                                                     int64_t end) const {
  if (t == kNone || from >= Count(t)) return std::nullopt;
  const Summary& s = nodes_[t].sum;
  if (!s.occupied && s.maxOffset <= end) return std::nullopt;
  const Node& n = nodes_[t];
  const std::size_t leftCount = Count(n.left);
  if (from < leftCount) {
    if (auto found = FirstBoundary(n.left, from, end)) return found;
  }
  if (from <= leftCount && (n.entry.size > 0 || n.entry.offset > end)) return leftCount;
  const std::size_t rightFrom = from > leftCount ? from - leftCount - 1 : 0;
  if (auto found = FirstBoundary(n.right, rightFrom, end)) return leftCount + 1 + *found;
  return std::nullopt;
}

}  // namespace archive
