// zlib streams of a chosen shape (level, window, strategy), for the stream tests and the seeds of
// the stream-check fuzz target.
#pragma once

#include <cstdint>
#include <vector>

namespace hostile {

// A whole zlib stream of `data`: deflateInit2 with `level`, `windowBits` (9..15) and `strategy`
// (Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, ...).
std::vector<uint8_t> DeflateWith(const std::vector<uint8_t>& data, int level, int windowBits,
                                 int strategy);

}  // namespace hostile
