// The two ways a changed file can be packed: a zstd frame against the previous release's file
// (the delta), or a zlib stream of the whole file, made only while it stays smaller than the delta.
// Used by mkpatch and by tests; the updater never links it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mkpatch {

// Level 9 finds the same long matches into the base as 19 at about a thirtieth of the time (a
// 50 MiB file: 1.2 s against 39 s); what stays in a delta is mostly new bytes, which higher levels
// barely shrink.
inline constexpr int kDefaultDeltaLevel = 9;

// A zstd frame that decodes to `target` with `base` as its prefix, with the frame's content size
// recorded and no checksum (the package records SHA-256s). The window covers both files (up to
// 2^kMaxDeltaWindowLog), long-distance matching is on, as `zstd --patch-from --long` does.
// `threads` compress parts of a large file at once (0: one thread). Throws std::runtime_error when
// zstd refuses.
std::vector<uint8_t> MakeDelta(const std::vector<uint8_t>& base, const std::vector<uint8_t>& target,
                               int level, int threads);

// A zlib stream of `data` at `level`, or nothing once it would reach `limit` bytes.
std::optional<std::vector<uint8_t>> DeflateBelow(const std::vector<uint8_t>& data, int level,
                                                 std::size_t limit);

}  // namespace mkpatch
