// The percentage of an entry's stream consumed so far.
#pragma once

#include <cstdint>

namespace package {

// Above this packed size the percentage divides first, so that consumed × 100 stays within 32 bits.
inline constexpr uint32_t kProgressThreshold = 10'000'000;

// `consumed` of `packedSize` compressed bytes, in unsigned 32-bit arithmetic with truncated
// quotients: 100 for an empty stream, consumed × 100 / packedSize up to the threshold,
// consumed / (packedSize / 100) above it; 100 once consumed reaches packedSize, also past it (a
// record that understates its stream). Always 0 to 100.
uint32_t ProgressPercent(uint32_t packedSize, uint32_t consumed);

}  // namespace package
