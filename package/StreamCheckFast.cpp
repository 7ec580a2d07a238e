// The fast stream check: every entry streams through the two chunk buffers into an inflater built
// for speed (about twice zlib's rate on our packages), which checks the Adler-32 itself. Nothing
// grows with the entry: the inflater's state is allocated once per checker.
//
// Only streams with the usual header (deflate, 32 KiB window, no preset dictionary) take this
// path: for them both inflaters agree on what is valid. A stream it does not accept, for whatever
// reason, goes to CheckStreamExactly, so the answer is always InflateStream's.
#include <isa-l/igzip_lib.h>

#include "package/PackageFormat.h"
#include "package/StreamCheck.h"

namespace {

// 0x78: deflate with a 32 KiB window. The second byte must carry no dictionary flag and make
// the pair a multiple of 31.
bool IsUsualHeader(const uint8_t* header) {
  return header[0] == 0x78 && (header[1] & 0x20) == 0 && ((header[0] << 8) | header[1]) % 31 == 0;
}

}  // namespace

struct StreamChecker::State {
  State(uint8_t* in, uint8_t* out) : inBuffer(in), outBuffer(out) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  bool CheckFast(platform::File& package, uint32_t unpackedSize);

  uint8_t* inBuffer;
  uint8_t* outBuffer;
  inflate_state inflater;  // about 80 KiB, so the State lives on the heap
};

bool StreamChecker::State::CheckFast(platform::File& package, uint32_t unpackedSize) {
  std::size_t count = package.Read(inBuffer, kChunkSize);
  if (count < 2 || !IsUsualHeader(inBuffer)) return false;
  isal_inflate_init(&inflater);
  inflater.crc_flag = ISAL_ZLIB;  // reads the header, checks the Adler-32 trailer
  inflater.next_in = inBuffer;
  inflater.avail_in = static_cast<uint32_t>(count);

  uint64_t written = 0;
  while (inflater.block_state != ISAL_BLOCK_FINISH) {
    if (inflater.avail_in == 0) {
      // Like InflateStream, read on past the directory's packed size until the stream ends.
      count = package.Read(inBuffer, kChunkSize);
      if (count == 0) return false;
      inflater.next_in = inBuffer;
      inflater.avail_in = static_cast<uint32_t>(count);
    }
    inflater.next_out = outBuffer;
    inflater.avail_out = kChunkSize;
    const uint32_t offered = inflater.avail_in;
    const int result = isal_inflate(&inflater);
    const std::size_t produced = kChunkSize - inflater.avail_out;
    written += produced;
    if (written > unpackedSize) return false;
    // Running out of input is asked for again above; anything else but progress is a refusal.
    if (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT) return false;
    if (produced == 0 && inflater.avail_in == offered &&
        inflater.block_state != ISAL_BLOCK_FINISH) {
      return false;  // stuck: leave the answer to zlib
    }
  }
  return written == unpackedSize;
}

StreamChecker::StreamChecker(uint8_t* inBuffer, uint8_t* outBuffer)
    : state_(new State(inBuffer, outBuffer)) {}

StreamChecker::~StreamChecker() = default;

bool StreamChecker::Check(platform::File& package, uint32_t dataOffset, uint32_t packedSize,
                          uint32_t unpackedSize) {
  package.Seek(dataOffset, platform::SeekFrom::begin);
  return state_->CheckFast(package, unpackedSize) ||
         CheckStreamExactly(package, dataOffset, packedSize, unpackedSize, state_->inBuffer,
                            state_->outBuffer);
}
