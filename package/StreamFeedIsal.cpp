// The stream feed on the ISA-L inflater, about twice zlib's rate on our packages; it checks the
// Adler-32 itself. Only streams with the usual header (deflate, 32 KiB window, no preset
// dictionary) are inflated here: for them both inflaters agree on what is valid. Any other is
// refused at once and so left to zlib.
#include <isa-l/igzip_lib.h>

#include "package/PackageFormat.h"
#include "package/StreamCheck.h"

namespace {

// 0x78: deflate with a 32 KiB window. The second byte must carry no dictionary flag and make
// the pair a multiple of 31.
bool IsUsualHeader(uint8_t first, uint8_t second) {
  return first == 0x78 && (second & 0x20) == 0 && ((first << 8) | second) % 31 == 0;
}

}  // namespace

struct StreamFeed::State {
  uint8_t* outBuffer;
  inflate_state inflater;  // tens of KiB, so the State lives on the heap
  uint32_t unpackedSize = 0;
  uint64_t written = 0;
  std::size_t fed = 0;
  uint8_t first = 0;  // the header's first byte, while only it has been fed
  bool refused = false;
};

StreamFeed::StreamFeed(uint8_t* outBuffer) : state_(new State) {
  state_->outBuffer = outBuffer;
}

StreamFeed::~StreamFeed() = default;

void StreamFeed::Begin(uint32_t unpackedSize) {
  State& s = *state_;
  isal_inflate_init(&s.inflater);
  s.inflater.crc_flag = ISAL_ZLIB;  // reads the header, checks the Adler-32 trailer
  s.unpackedSize = unpackedSize;
  s.written = 0;
  s.fed = 0;
  s.refused = false;
}

bool StreamFeed::Feed(const uint8_t* data, std::size_t size) {
  State& s = *state_;
  if (s.refused || s.inflater.block_state == ISAL_BLOCK_FINISH) return false;
  if (size == 0) return true;
  // The header decides whether this inflater may judge the stream at all.
  if (s.fed < 2) {
    if (s.fed == 0) s.first = data[0];
    if (s.fed == 1 || size >= 2) {
      const uint8_t second = s.fed == 1 ? data[0] : data[1];
      if (!IsUsualHeader(s.first, second)) {
        s.refused = true;
        return false;
      }
    }
  }
  s.fed += size;
  inflate_state& z = s.inflater;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uint32_t>(size);
  for (;;) {
    z.next_out = s.outBuffer;
    z.avail_out = kChunkSize;
    const uint32_t offered = z.avail_in;
    const int result = isal_inflate(&z);
    const std::size_t produced = kChunkSize - z.avail_out;
    s.written += produced;
    // Running out of input just asks for the next piece; anything else but progress refuses.
    if (s.written > s.unpackedSize || (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT)) {
      s.refused = true;
      return false;
    }
    if (z.block_state == ISAL_BLOCK_FINISH) return false;
    // All input taken and room left over: nothing more comes out without the next piece.
    if (z.avail_in == 0 && z.avail_out != 0) return true;
    if (produced == 0 && z.avail_in == offered) {
      if (offered == 0) return true;
      s.refused = true;  // stuck on input it neither takes nor refuses: leave it to zlib
      return false;
    }
  }
}

bool StreamFeed::Accepted() const {
  const State& s = *state_;
  return !s.refused && s.inflater.block_state == ISAL_BLOCK_FINISH && s.written == s.unpackedSize;
}
