// Unsigned little-endian fields: 32 bits, as every integer of the package and the archives is
// stored, and 64 bits, as the journal stores offsets and lengths.
#pragma once

#include <cstdint>

namespace platform {

inline uint32_t LoadLE32(const void* at) {
  const auto* b = static_cast<const uint8_t*>(at);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline void StoreLE32(void* at, uint32_t value) {
  auto* b = static_cast<uint8_t*>(at);
  b[0] = static_cast<uint8_t>(value);
  b[1] = static_cast<uint8_t>(value >> 8);
  b[2] = static_cast<uint8_t>(value >> 16);
  b[3] = static_cast<uint8_t>(value >> 24);
}

inline uint64_t LoadLE64(const void* at) {
  const auto* b = static_cast<const uint8_t*>(at);
  return uint64_t{LoadLE32(b)} | uint64_t{LoadLE32(b + 4)} << 32;
}

inline void StoreLE64(void* at, uint64_t value) {
  auto* b = static_cast<uint8_t*>(at);
  StoreLE32(b, static_cast<uint32_t>(value));
  StoreLE32(b + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace platform
