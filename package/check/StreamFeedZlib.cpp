// The stream feed of builds without the faster inflater: zlib's own inflate, discarding.
#include <zlib.h>

#include <cstring>

#include "package/PackageFormat.h"
#include "package/check/StreamFeed.h"

struct StreamFeed::State {
  ~State() {
    // inflateEnd may only see a z_stream that inflateInit has set up; before the first Begin, `z`
    // holds nothing defined.
    if (started) inflateEnd(&z);
  }

  uint8_t* outBuffer = nullptr;
  z_stream z;
  bool started = false;
  uint32_t unpackedSize = 0;
  uint64_t written = 0;
  int result = Z_OK;  // of the last inflate call
};

StreamFeed::StreamFeed(uint8_t* outBuffer) : state_(new State) {
  state_->outBuffer = outBuffer;
}

StreamFeed::~StreamFeed() = default;

void StreamFeed::Begin(uint32_t unpackedSize) {
  State& s = *state_;
  if (s.started) {
    // A reset reuses the state zlib already allocated. Should it fail, `result` is not Z_OK and
    // Feed returns false at once.
    s.result = inflateReset(&s.z) == Z_OK ? Z_OK : Z_MEM_ERROR;
  } else {
    std::memset(&s.z, 0, sizeof s.z);
    s.started = inflateInit(&s.z) == Z_OK;
    s.result = s.started ? Z_OK : Z_MEM_ERROR;
  }
  s.unpackedSize = unpackedSize;
  s.written = 0;
}

bool StreamFeed::Feed(const uint8_t* data, std::size_t size) {
  State& s = *state_;
  if (s.result != Z_OK) return false;
  s.z.next_in = const_cast<uint8_t*>(data);
  s.z.avail_in = static_cast<uInt>(size);
  // A full output buffer may mean that zlib still holds back output, so the loop goes on even when
  // the input is used up.
  while (s.result == Z_OK && (s.z.avail_in > 0 || s.z.avail_out == 0)) {
    s.z.next_out = s.outBuffer;
    s.z.avail_out = package_format::kChunkSize;
    s.result = inflate(&s.z, Z_NO_FLUSH);
    s.written += package_format::kChunkSize - s.z.avail_out;
    // This also overrides a Z_STREAM_END from the same call, and stops an oversized stream within
    // one chunk of the limit.
    if (s.written > s.unpackedSize) s.result = Z_DATA_ERROR;
    if (s.result == Z_BUF_ERROR) {
      s.result = Z_OK;  // no progress without more input
      break;
    }
  }
  return s.result == Z_OK;
}

bool StreamFeed::Accepted() const {
  return state_->result == Z_STREAM_END && state_->written == state_->unpackedSize;
}
