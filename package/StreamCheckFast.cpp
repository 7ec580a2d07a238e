// The fast stream check. Entries of up to kWholeLimit bytes (packed and unpacked) are read in one
// piece and decoded into one reused buffer by libdeflate, which checks the Adler-32 itself.
// Larger entries stream through the chunk buffers with zlib's raw inflate, and the Adler-32 of
// what comes out is computed with libdeflate's vectorised routine instead of zlib's: that checksum
// costs about a fifth of zlib's inflate time.
//
// Only streams with the usual header (deflate, 32 KiB window, no preset dictionary) take these
// paths: for them every decoder agrees on what is valid. A stream they do not accept, for whatever
// reason, goes to CheckStreamExactly, so the answer is always InflateStream's.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>

#include "package/PackageFormat.h"
#include "package/StreamCheck.h"

namespace {

// Bounds the two whole-entry buffers (14 MiB together at most), so memory does not grow with
// the package's entries.
constexpr std::size_t kWholeLimit = std::size_t{7} << 20;

// 0x78: deflate with a 32 KiB window. The second byte must carry no dictionary flag and make
// the pair a multiple of 31.
bool IsUsualHeader(const uint8_t* header) {
  return header[0] == 0x78 && (header[1] & 0x20) == 0 && ((header[0] << 8) | header[1]) % 31 == 0;
}

// Reads until `count` bytes are in or the file ends; the number read.
std::size_t ReadFully(platform::File& file, uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t got = file.Read(buffer + done, count - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// zlib's raw inflater, always ended.
class RawInflater {
 public:
  RawInflater() {
    std::memset(&stream_, 0, sizeof stream_);
    started_ = inflateInit2(&stream_, -15) == Z_OK;
  }
  ~RawInflater() {
    if (started_) inflateEnd(&stream_);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  bool started() const { return started_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_;
  bool started_ = false;
};

}  // namespace

struct StreamChecker::State {
  State(uint8_t* in, uint8_t* out) : inBuffer(in), outBuffer(out) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  uint8_t* inBuffer;
  uint8_t* outBuffer;
  libdeflate_decompressor* decompressor = nullptr;
  // Allocated on first use at kWholeLimit bytes and never initialised: only the pages an entry
  // touches become resident.
  std::unique_ptr<uint8_t[]> wholeIn;
  std::unique_ptr<uint8_t[]> wholeOut;

  ~State() {
    if (decompressor) libdeflate_free_decompressor(decompressor);
  }

  bool CheckWhole(platform::File& package, uint32_t packedSize, uint32_t unpackedSize);
  bool CheckStreamed(platform::File& package, uint32_t unpackedSize);
};

bool StreamChecker::State::CheckWhole(platform::File& package, uint32_t packedSize,
                                      uint32_t unpackedSize) {
  if (!decompressor) decompressor = libdeflate_alloc_decompressor();
  if (!decompressor) return false;
  if (!wholeIn) wholeIn.reset(new uint8_t[kWholeLimit]);
  if (!wholeOut) wholeOut.reset(new uint8_t[kWholeLimit]);
  if (ReadFully(package, wholeIn.get(), packedSize) != packedSize) return false;
  if (packedSize < 2 || !IsUsualHeader(wholeIn.get())) return false;
  // Without a place for the actual output size, anything but exactly unpackedSize bytes fails.
  std::size_t consumed = 0;
  return libdeflate_zlib_decompress_ex(decompressor, wholeIn.get(), packedSize, wholeOut.get(),
                                       unpackedSize, &consumed, nullptr) == LIBDEFLATE_SUCCESS;
}

bool StreamChecker::State::CheckStreamed(platform::File& package, uint32_t unpackedSize) {
  RawInflater inflater;
  if (!inflater.started()) return false;
  z_stream& z = inflater.stream();
  std::size_t count = ReadFully(package, inBuffer, kChunkSize);
  if (count < 2 || !IsUsualHeader(inBuffer)) return false;
  z.next_in = inBuffer + 2;
  z.avail_in = static_cast<uInt>(count - 2);

  uint64_t written = 0;
  uint32_t adler = 1;
  int result = Z_OK;
  while (result == Z_OK) {
    if (z.avail_in == 0) {
      count = package.Read(inBuffer, kChunkSize);
      if (count == 0) return false;
      z.next_in = inBuffer;
      z.avail_in = static_cast<uInt>(count);
    }
    z.next_out = outBuffer;
    z.avail_out = kChunkSize;
    result = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = kChunkSize - z.avail_out;
    written += produced;
    if (written > unpackedSize) return false;
    adler = libdeflate_adler32(adler, outBuffer, produced);
  }
  if (result != Z_STREAM_END || written != unpackedSize) return false;

  // The checksum follows the deflate data, most significant byte first, and may straddle a read.
  uint8_t trailer[4];
  std::size_t have = 0;
  while (have < 4) {
    if (z.avail_in == 0) {
      count = package.Read(inBuffer, kChunkSize);
      if (count == 0) return false;
      z.next_in = inBuffer;
      z.avail_in = static_cast<uInt>(count);
    }
    trailer[have++] = *z.next_in++;
    --z.avail_in;
  }
  const uint32_t stored = uint32_t{trailer[0]} << 24 | uint32_t{trailer[1]} << 16 |
                          uint32_t{trailer[2]} << 8 | trailer[3];
  return stored == adler;
}

StreamChecker::StreamChecker(uint8_t* inBuffer, uint8_t* outBuffer)
    : state_(new State(inBuffer, outBuffer)) {}

StreamChecker::~StreamChecker() = default;

bool StreamChecker::Check(platform::File& package, uint32_t dataOffset, uint32_t packedSize,
                          uint32_t unpackedSize) {
  package.Seek(dataOffset, platform::SeekFrom::begin);
  const bool fast = packedSize <= kWholeLimit && unpackedSize <= kWholeLimit
                        ? state_->CheckWhole(package, packedSize, unpackedSize)
                        : state_->CheckStreamed(package, unpackedSize);
  return fast || CheckStreamExactly(package, dataOffset, packedSize, unpackedSize, state_->inBuffer,
                                    state_->outBuffer);
}
