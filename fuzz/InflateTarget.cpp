// The update's own inflate (InflateStream, which is also its check of every stream) against zlib
// inflating the whole stream in one call, on arbitrary streams: InflateStream completes exactly
// when zlib ends the stream cleanly after exactly the recorded size, and then wrote zlib's bytes,
// whatever chunks the stream falls into. The streams are taken as they are, or written from a
// description of their blocks, so that the fuzzer reaches block headers of every shape with the
// right checksum and size behind them.
#include <zlib.h>

#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "package/EntryOutput.h"
#include "package/InflateStream.h"
#include "package/PackageFormat.h"
#include "package/testing/ZlibStreams.h"
#include "platform/LittleEndian.h"

namespace hostile {

namespace {

using package_testing::CraftedStream;
using package_testing::CraftedStreams;
using package_testing::DeflateWith;
using package_testing::StreamFromDescription;
using package_testing::WriteZlibStream;

// Something in front of the stream, as the updater image is in a package.
constexpr uint32_t kStreamAt = 16;

// The first byte of an input: what follows it.
constexpr uint8_t kRawStream = 0;  // 4 bytes of unpacked size, then the stream
constexpr uint8_t kDescribed = 1;  // a description for StreamFromDescription

Bytes Input(uint32_t unpackedSize, const Bytes& stream) {
  Bytes input(5 + stream.size());
  input[0] = kRawStream;
  platform::StoreLE32(input.data() + 1, unpackedSize);
  std::copy(stream.begin(), stream.end(), input.begin() + 5);
  return input;
}

// Keeps what it is given, to compare with zlib's bytes.
class Collected final : public package::EntryOutput {
 public:
  void Write(const void* data, std::size_t size) override {
    const auto* bytes8 = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), bytes8, bytes8 + size);
  }
  bool Commit() override { return true; }
  Bytes bytes;
};

}  // namespace

void FuzzInflate(const uint8_t* data, std::size_t size) {
  if (size < 1) return;
  Bytes stream;
  uint32_t unpackedSize = 0;
  if (data[0] % 2 == kDescribed) {
    Bytes inflated;
    stream = StreamFromDescription(data + 1, size - 1, &inflated);
    unpackedSize = static_cast<uint32_t>(inflated.size());
  } else {
    if (size < 5) return;
    unpackedSize = platform::LoadLE32(data + 1);
    stream.assign(data + 5, data + size);
  }
  // zlib's answer: the stream inflated in one call into room for one byte more than recorded.
  Bytes reference(std::min<std::size_t>(unpackedSize, std::size_t{64} << 20) + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return;
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reference.data();
  z.avail_out = static_cast<uInt>(reference.size());
  const int ended = inflate(&z, Z_FINISH);
  reference.resize(z.total_out);
  inflateEnd(&z);
  const bool zlibAccepts = ended == Z_STREAM_END && reference.size() == unpackedSize;

  const std::size_t streamSize = stream.size();
  Bytes file(kStreamAt + streamSize, 'M');
  std::copy(stream.begin(), stream.end(), file.begin() + kStreamAt);
  const std::string path = ScratchRoot() + "/stream";
  WriteScratchFile(path, file.data(), file.size());

  static Bytes in(package_format::kChunkSize), out(package_format::kChunkSize);
  platform::File package(ScratchFiles());
  if (!package.Open(path, platform::open_flags::modeRead)) InvariantBroken("cannot reopen");
  Collected written;
  const package::InflateOutcome outcome =
      package::InflateStream(package, kStreamAt, static_cast<uint32_t>(streamSize), unpackedSize,
                             in.data(), out.data(), written, nullptr);
  if (written.bytes.size() > unpackedSize) InvariantBroken("more written than recorded");
  if ((outcome == package::InflateOutcome::complete) != zlibAccepts) {
    InvariantBroken(zlibAccepts ? "the update refuses a stream zlib accepts"
                                : "the update accepts a stream zlib refuses");
  }
  if (zlibAccepts && written.bytes != reference) InvariantBroken("other bytes than zlib's");
}

std::vector<Bytes> InflateSeeds() {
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
  for (const CraftedStream& crafted : CraftedStreams()) {
    Bytes inflated;
    const Bytes stream = WriteZlibStream(crafted.blocks, &inflated);
    seeds.push_back(Input(static_cast<uint32_t>(inflated.size()), stream));
  }
  // Descriptions of one dynamic block each, a literal and a copy behind its header: the fixed
  // code cut to 277 symbols (incomplete); the fixed code cut to 286 symbols and made complete
  // again, with a distance code of two 5-bit codes (incomplete); the same with a code-length code
  // that leaves out 15 (incomplete).
  const Bytes literalAndCopy = {2, 0, 'A', 1, 7, 0, 0};
  auto described = [&](const Bytes& header) {
    Bytes input = {kDescribed, 0};  // one block
    for (const Bytes* part : {&header, &literalAndCopy})
      input.insert(input.end(), part->begin(), part->end());
    return input;
  };
  const Bytes complete286 = {29, 2, 0x1C, 1, 7, 0x1D, 1, 7};
  seeds.push_back(described({2, 20, 0, 31, 0}));
  Bytes twoDistances = {2};
  twoDistances.insert(twoDistances.end(), complete286.begin(), complete286.end());
  twoDistances.insert(twoDistances.end(), {1, 0});
  seeds.push_back(described(twoDistances));
  Bytes no15 = {2 | 0x10};
  no15.insert(no15.end(), complete286.begin(), complete286.end());
  no15.insert(no15.end(), {31, 0, 15, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0});
  seeds.push_back(described(no15));
  return seeds;
}

}  // namespace hostile
