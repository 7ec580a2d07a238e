// SHA-256 (FIPS 180-4), the hash that ties a delta entry to the file it applies to and to the file
// it makes. On x86-64 processors with the SHA extensions the compression runs on them (about five
// times the rate of the portable code); the choice is made once, at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace package {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, std::size_t size);
  // The digest of everything passed to Update. The object is spent afterwards.
  Sha256Digest Finish();

  static Sha256Digest Of(const void* data, std::size_t size);

 private:
  void Compress(const uint8_t* blocks, std::size_t count);

  uint32_t state_[8];
  uint8_t pending_[64];
  std::size_t pendingSize_ = 0;
  uint64_t length_ = 0;
};

// Lower-case hexadecimal, for messages and tests.
std::string ToHex(const Sha256Digest& digest);

}  // namespace package
