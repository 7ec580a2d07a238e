/*
 * Computes SHA-256 over input that arrives in pieces of any size. Update gathers bytes into
 * 64-byte blocks, keeps an incomplete one in pending_ and passes whole ones to Compress, which
 * calls the routine picked in kCompress. Finish feeds the padding through Update as well and then
 * writes out the state. Both compression routines take and leave the state as the words a to h in
 * order, so either can continue from the other's result.
 */
#include "package/delta/Sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define SHA256_HAVE_X86_EXTENSIONS 1
#endif

namespace package {

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `n` must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value. The callers pass constants from 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// SHA-256 reads its message words big-endian. Going byte by byte gives the same value on any host
// and needs no alignment of `p`.
inline uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Handles `count` consecutive 64-byte blocks, none when it is 0. All additions are meant to wrap
// modulo 2^32, hence the unsigned types throughout.
void CompressPortable(uint32_t state[8], const uint8_t* blocks, std::size_t count) {
  for (; count != 0; --count, blocks += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = LoadBE32(blocks + 4 * i);
    // The 16 words of the block are stretched to 64, each from words 2, 7, 15 and 16 places back;
    // w[16] comes from w[14], w[9], w[1] and w[0].
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 =
          h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The state from before the block is added back in, which chains each block to the ones before
    // it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef SHA256_HAVE_X86_EXTENSIONS

bool HasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // Taken out now, because the next cpuid call overwrites ecx.
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  // Bit 29 of ebx in leaf 7 reports the SHA instructions. SSE4.1 is required too, as
  // CompressExtensions also blends with it.
  return sse41 && (ebx & (1u << 29)) != 0;
}

// Four rounds: the message words plus constants in `k`, two rounds per sha256rnds2.
#define SHA256_FOUR_ROUNDS(msg, index)                                                 \
  do {                                                                                 \
    __m128i wk = _mm_add_epi32(                                                        \
        msg, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * (index)))); \
    state1 = _mm_sha256rnds2_epu32(state1, state0, wk);                                \
    wk = _mm_shuffle_epi32(wk, 0x0E);                                                  \
    state0 = _mm_sha256rnds2_epu32(state0, state1, wk);                                \
  } while (0)

__attribute__((target("sha,sse4.1"))) void CompressExtensions(uint32_t state[8],
                                                              const uint8_t* blocks,
                                                              std::size_t count) {
  // Reverses the bytes within each 32-bit lane, turning big-endian message words into native ones:
  // bytes 0, 1, 2, 3 land as 3, 2, 1, 0.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The instructions want the state as ABEF and CDGH.
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));         // DCBA
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // HGFE
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                                             // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);                                       // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                               // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                    // CDGH

  for (; count != 0; --count, blocks += 64) {
    const __m128i save0 = state0;
    const __m128i save1 = state1;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)),
                              byteSwap);
    }
    // msg0..msg3 hold the next 16 message words, four per register.
    __m128i msg0 = m[0], msg1 = m[1], msg2 = m[2], msg3 = m[3];
    // Sixteen groups of four rounds make the 64 rounds; group g uses the constants from kRound[4 *
    // g] on. sha256rnds2 reads only the low two words of its third operand, so the macro moves the
    // high two down for the second pair of rounds. After both, state0 and state1 hold ABEF and
    // CDGH again.
    for (int group = 0; group < 16; ++group) {
      SHA256_FOUR_ROUNDS(msg0, group);
      // W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16], four words at a time.
      __m128i next = msg0;
      // Words 0 to 15 come from the block, so 12 groups of four supply the other 48. From group 12
      // on, `next` would first be used in group 16, which does not exist, so its stale value does
      // no harm.
      if (group < 12) {
        next = _mm_sha256msg1_epu32(msg0, msg1);
        // msg2 and msg3 hold W[t-8] to W[t-1]; shifting the pair by one word yields W[t-7] to
        // W[t-4]. This sum has to be in place before sha256msg2, which derives the last two new
        // words from the first two.
        next = _mm_add_epi32(next, _mm_alignr_epi8(msg3, msg2, 4));
        next = _mm_sha256msg2_epu32(next, msg3);
      }
      msg0 = msg1;
      msg1 = msg2;
      msg2 = msg3;
      msg3 = next;
    }
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }

  // Undoes the shuffling at the top, so that the stored state is back in a to h order.
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF -> HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#undef SHA256_FOUR_ROUNDS

using CompressFunction = void (*)(uint32_t*, const uint8_t*, std::size_t);
// Chosen once during static initialization, so a later Compress costs an indirect call but no
// cpuid query.
const CompressFunction kCompress = HasShaExtensions() ? CompressExtensions : CompressPortable;

#else

const auto kCompress = CompressPortable;

#endif

}  // namespace

Sha256::Sha256() {
  std::memcpy(state_, kInitial, sizeof state_);
}

void Sha256::Compress(const uint8_t* blocks, std::size_t count) {
  kCompress(state_, blocks, count);
}

// Between calls pendingSize_ stays below 64. With 10 bytes pending and 100 passed in, 54 complete
// the block, which is compressed, and the other 46 become the new pending bytes.
void Sha256::Update(const void* data, std::size_t size) {
  if (size == 0) return;  // `data` may then be null
  const auto* bytes = static_cast<const uint8_t*>(data);
  length_ += size;
  if (pendingSize_ != 0) {
    const std::size_t take = std::min(size, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, bytes, take);
    pendingSize_ += take;
    bytes += take;
    size -= take;
    // The input ended before the block was full; going on would overwrite the start of pending_.
    if (pendingSize_ < sizeof pending_) return;
    Compress(pending_, 1);
    pendingSize_ = 0;
  }
  // Whole blocks are compressed straight from the caller's memory, without a copy through
  // pending_.
  if (size >= 64) {
    Compress(bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
  }
  std::memcpy(pending_, bytes, size);
  pendingSize_ = size;
}

Sha256Digest Sha256::Finish() {
  // Taken before the padding goes through Update, which adds to length_; the recorded length must
  // cover the message alone.
  const uint64_t bits = length_ * 8;
  uint8_t tail[128] = {0x80};
  // The 0x80 byte and zeros fill up to 8 bytes before a block's end, where the bit length goes.
  // With 3 bytes pending, padding is 53 and 3 + 53 + 8 = 64. With 60 pending the length no longer
  // fits, so padding is 60 and the total 128, two blocks.
  const std::size_t padding = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
  for (int i = 0; i < 8; ++i)
    tail[padding + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // Ends exactly on a block boundary, so nothing stays pending and state_ is final.
  Update(tail, padding + 8);
  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
  return digest;
}

Sha256Digest Sha256::Of(const void* data, std::size_t size) {
  Sha256 hash;
  hash.Update(data, size);
  return hash.Finish();
}

std::string ToHex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : digest) {
    // High digit first and leading zeros kept: 0x0A gives "0a", and a digest always gives 64
    // characters.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace package
