// The package check's fast stream test against the reference (InflateStream's answer) on
// arbitrary streams: what the fast test accepts, InflateStream must accept.
#include <zlib.h>

#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ZlibStreams.h"
#include "package/PackageFormat.h"
#include "package/ParallelStreamCheck.h"
#include "package/StreamCheck.h"
#include "platform/LittleEndian.h"

namespace hostile {

namespace {

// Something in front of the stream, as the updater image is in a package.
constexpr uint32_t kStreamAt = 16;

Bytes Input(uint32_t unpackedSize, const Bytes& stream) {
  Bytes input(4 + stream.size());
  platform::StoreLE32(input.data(), unpackedSize);
  std::copy(stream.begin(), stream.end(), input.begin() + 4);
  return input;
}

}  // namespace

void FuzzStreamCheck(const uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const uint32_t unpackedSize = platform::LoadLE32(data);
  const std::size_t streamSize = size - 4;
  Bytes file(kStreamAt + streamSize, 'M');
  std::copy(data + 4, data + size, file.begin() + kStreamAt);
  const std::string path = ScratchRoot() + "/stream";
  WriteFileBytes(path, file.data(), file.size());

  static Bytes in(kChunkSize), out(kChunkSize);
  platform::File package;
  if (!package.Open(path, platform::open_flags::modeRead)) InvariantBroken("cannot reopen");
  const uint32_t packedSize = static_cast<uint32_t>(streamSize);
  const bool fast =
      FindStreamsToCheckExactly(package, {{kStreamAt, packedSize, unpackedSize}}).empty();
  const bool exact =
      CheckStreamExactly(package, kStreamAt, packedSize, unpackedSize, in.data(), out.data());
  // Where the fast check refuses, the exact one decides; where it accepts, it must be right.
  if (fast && !exact) {
    InvariantBroken("the package check accepts a stream that InflateStream refuses");
  }
}

std::vector<Bytes> StreamCheckSeeds() {
  std::vector<Bytes> seeds;
  for (const std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{3000},
                                   std::size_t{100000}, std::size_t{1536} << 10}) {
    const Bytes data = Sample(length, static_cast<uint32_t>(length));
    const uint32_t n = static_cast<uint32_t>(length);
    seeds.push_back(Input(n, DeflateWith(data, 9, 15, Z_DEFAULT_STRATEGY)));
    if (length == 3000) {
      seeds.push_back(Input(n, DeflateWith(data, 0, 15, Z_DEFAULT_STRATEGY)));  // stored blocks
      seeds.push_back(Input(n, DeflateWith(data, 9, 15, Z_FIXED)));             // fixed codes
      seeds.push_back(Input(n, DeflateWith(data, 9, 15, Z_HUFFMAN_ONLY)));
      seeds.push_back(Input(n, DeflateWith(data, 9, 15, Z_RLE)));
      seeds.push_back(Input(n, DeflateWith(data, 9, 9, Z_DEFAULT_STRATEGY)));  // 512-byte window
      seeds.push_back(Input(n + 1, DeflateWith(data, 9, 15, Z_DEFAULT_STRATEGY)));
    }
  }
  return seeds;
}

}  // namespace hostile
