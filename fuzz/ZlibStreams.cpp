/*
 * Compresses a whole buffer with a single deflate call, into an output sized beforehand for the
 * worst case and then trimmed.
 */
#include "fuzz/ZlibStreams.h"

#include <zlib.h>

namespace hostile {

std::vector<uint8_t> DeflateWith(const std::vector<uint8_t>& data, int level, int windowBits,
                                 int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy);
  // Asked only after deflateInit2, since the bound depends on the stream's settings; this much
  // room lets one Z_FINISH call reach the stream's end.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace hostile
