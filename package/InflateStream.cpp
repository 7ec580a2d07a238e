#include "package/InflateStream.h"

#include <algorithm>

#include <zlib.h>

#include <cstring>

#include "package/PackageFormat.h"
#include "package/ProgressPercent.h"

namespace package {

namespace {

// A zlib inflater that is always ended, also when a file error unwinds through it.
class Inflater {
 public:
  Inflater() { std::memset(&stream_, 0, sizeof stream_); }  // default allocator
  ~Inflater() {
    if (started_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool Start() { return started_ = inflateInit(&stream_) == Z_OK; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_;
  bool started_ = false;
};

InflateOutcome Ended(int result, uint64_t written, uint32_t unpackedSize, bool fileEnded) {
  switch (result) {
    case Z_STREAM_END:
      return written == unpackedSize ? InflateOutcome::complete : InflateOutcome::tooShort;
    case Z_MEM_ERROR:
      return InflateOutcome::outOfMemory;
    case Z_OK:
    case Z_BUF_ERROR:
      return fileEnded ? InflateOutcome::truncated : InflateOutcome::damaged;
    default:  // Z_DATA_ERROR, Z_NEED_DICT (we have no dictionary), Z_STREAM_ERROR
      return InflateOutcome::damaged;
  }
}

}  // namespace

InflateOutcome InflateStream(const platform::File& package, uint64_t offset, uint32_t packedSize,
                             uint32_t unpackedSize, uint8_t* inBuffer, uint8_t* outBuffer,
                             EntryOutput& output, const InflateProgress& progress) {
  Inflater inflater;
  if (!inflater.Start()) return InflateOutcome::outOfMemory;
  z_stream& z = inflater.stream();
  z.avail_in = 0;
  z.next_out = outBuffer;
  z.avail_out = package_format::kChunkSize;

  uint64_t written = 0;
  // Hands the output window to `output` and empties it. False, with nothing written, when the
  // entry would grow past its recorded size.
  auto drain = [&]() -> bool {
    const std::size_t produced = package_format::kChunkSize - z.avail_out;
    if (produced == 0) return true;
    if (written + produced > unpackedSize) return false;
    output.Write(outBuffer, produced);
    written += produced;
    z.next_out = outBuffer;
    z.avail_out = package_format::kChunkSize;
    return true;
  };

  int result = Z_OK;
  bool fileEnded = false;
  // A well-formed stream ends within its recorded size, so the last read stops there instead of
  // copying up to a whole chunk of the next entries only to drop it (for small files that copy
  // would be most of the work). The reads fall on the same offsets as whole-chunk reads would,
  // so zlib sees the same calls. Past the recorded size (a size that lies), whole chunks again.
  uint64_t packedLeft = packedSize;
  uint64_t at = offset;
  for (;;) {
    if (z.avail_in == 0) {
      const std::size_t want = packedLeft > 0 && packedLeft < package_format::kChunkSize
                                   ? static_cast<std::size_t>(packedLeft)
                                   : package_format::kChunkSize;
      const std::size_t count = package.ReadAt(at, inBuffer, want);
      at += count;
      packedLeft -= std::min<uint64_t>(packedLeft, count);
      if (count == 0) {
        fileEnded = true;
        break;
      }
      z.next_in = inBuffer;
      z.avail_in = static_cast<uInt>(count);
    }
    result = inflate(&z, Z_NO_FLUSH);
    if (!drain()) return InflateOutcome::tooLong;
    if (result != Z_OK) break;
    if (progress) progress(ProgressPercent(packedSize, static_cast<uint32_t>(z.total_in)));
  }

  // The package file ended with the stream still open: whatever zlib still holds comes out now,
  // and the stream counts as complete only if zlib then reaches its end.
  while (fileEnded) {
    result = inflate(&z, Z_FINISH);
    const bool producedSome = z.avail_out < package_format::kChunkSize;
    if (!drain()) return InflateOutcome::tooLong;
    if (result == Z_STREAM_END || !producedSome || (result != Z_OK && result != Z_BUF_ERROR)) {
      break;
    }
  }
  return Ended(result, written, unpackedSize, fileEnded);
}

const char* Describe(InflateOutcome outcome) {
  switch (outcome) {
    case InflateOutcome::complete:
      return "complete";
    case InflateOutcome::damaged:
      return "the compressed data is damaged";
    case InflateOutcome::truncated:
      return "the package ends before the compressed data does";
    case InflateOutcome::tooLong:
      return "the data is longer than its recorded size";
    case InflateOutcome::tooShort:
      return "the data is shorter than its recorded size";
    case InflateOutcome::outOfMemory:
      return "there is not enough memory to unpack the data";
  }
  return "unknown";
}

}  // namespace package
