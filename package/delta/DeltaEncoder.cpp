#include "package/delta/DeltaEncoder.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "package/delta/DeltaFormat.h"

namespace mkpatch {

namespace {

struct EncoderDeleter {
  void operator()(ZSTD_CCtx* encoder) const { ZSTD_freeCCtx(encoder); }
};

void Check(std::size_t result, const char* what) {
  if (ZSTD_isError(result)) {
    throw std::runtime_error(std::string("zstd refused ") + what + ": " +
                             ZSTD_getErrorName(result));
  }
}

unsigned HighBit(uint64_t value) {
  unsigned bit = 0;
  while (value >>= 1)
    ++bit;
  return bit;
}

}  // namespace

std::vector<uint8_t> MakeDelta(const std::vector<uint8_t>& base, const std::vector<uint8_t>& target,
                               int level, int threads) {
  std::unique_ptr<ZSTD_CCtx, EncoderDeleter> encoder(ZSTD_createCCtx());
  if (!encoder) throw std::bad_alloc();
  ZSTD_CCtx* z = encoder.get();
  // The end of the target reaches back over itself and the whole base: the window spans both.
  const uint64_t span = uint64_t{base.size()} + target.size();
  const unsigned windowLog = std::clamp<unsigned>(HighBit(std::max<uint64_t>(span, 2) - 1) + 1, 10,
                                                  package::kMaxDeltaWindowLog);
  Check(ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, level), "the level");
  Check(ZSTD_CCtx_setParameter(z, ZSTD_c_windowLog, static_cast<int>(windowLog)), "the window");
  Check(ZSTD_CCtx_setParameter(z, ZSTD_c_enableLongDistanceMatching, 1), "long matching");
  Check(ZSTD_CCtx_setParameter(z, ZSTD_c_contentSizeFlag, 1), "the content size");
  Check(ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 0), "the checksum flag");
  // Always zstd's multi-threaded mode, even with one worker, as the zstd program runs: there the
  // long-distance matches into the base are found over the whole input while it is compressed,
  // which the single-threaded mode's optimal parser at high levels does worse (a 50 MiB file with
  // 512 KiB rewritten: 0.83 MB against 0.53 MB at level 19). zstd's parts stay as large as the
  // window: smaller ones cost size at high levels. A zstd built without threads refuses the
  // setting and compresses in one piece.
  ZSTD_CCtx_setParameter(z, ZSTD_c_nbWorkers, std::max(threads, 1));
  Check(ZSTD_CCtx_refPrefix(z, base.data(), base.size()), "the base");
  std::vector<uint8_t> frame(ZSTD_compressBound(target.size()));
  const std::size_t size =
      ZSTD_compress2(z, frame.data(), frame.size(), target.data(), target.size());
  Check(size, "to compress");
  frame.resize(size);
  return frame;
}

std::optional<std::vector<uint8_t>> DeflateBelow(const std::vector<uint8_t>& data, int level,
                                                 std::size_t limit) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit(&z, level) != Z_OK) throw std::bad_alloc();
  std::vector<uint8_t> out(std::min<std::size_t>(limit, deflateBound(&z, data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  deflateEnd(&z);
  // Out of room before the end: the stream would be at least `limit` bytes.
  if (result != Z_STREAM_END || produced >= limit) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace mkpatch
