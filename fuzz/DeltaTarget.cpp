// A delta entry's frame, decoded against a fixed base: whatever the frame, DecodeDelta writes no
// more than the recorded size, reads nothing outside the base and writes nothing outside the
// result's range (the sanitizers watch both exact allocations), and reports a complete result only
// when the result is exactly the recorded size and hash; with the hash recorded wrong it never
// does.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "package/PackageFormat.h"
#include "package/delta/DeltaDecode.h"
#include "package/delta/DeltaEncoder.h"
#include "platform/LittleEndian.h"

namespace hostile {

namespace {

// Results of up to 1 MiB keep each input fast.
constexpr uint32_t kResultLimit = 1u << 20;

const Bytes& FuzzBase() {
  static const Bytes base = Sample(64 * 1024, 17);
  return base;
}

class MemoryOutput final : public package::EntryOutput {
 public:
  explicit MemoryOutput(uint32_t limit) : limit_(limit) {}
  void Write(const void* data, std::size_t size) override {
    if (bytes.size() + size > limit_) InvariantBroken("wrote past the recorded size");
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
  bool Commit() override { return true; }
  Bytes bytes;

 private:
  uint32_t limit_;
};

package::DeltaOutcome Decode(const std::string& path, uint32_t frameSize, uint32_t resultSize,
                             const package::Sha256Digest& hash, MemoryOutput& output) {
  // The base in an allocation of exactly its size, so a read past it is caught.
  const Bytes& sample = FuzzBase();
  std::unique_ptr<uint8_t[]> base(new uint8_t[sample.size()]);
  std::copy(sample.begin(), sample.end(), base.get());
  auto in = std::make_unique<uint8_t[]>(package_format::kChunkSize);
  // The result's range of exactly its size, so a write past it is caught.
  std::unique_ptr<uint8_t[]> result(new uint8_t[resultSize]);
  platform::File file(ScratchFiles());
  if (!file.Open(path, platform::open_flags::modeRead)) InvariantBroken("cannot open " + path);
  return package::DecodeDelta(file, frameSize, resultSize, hash, base.get(), sample.size(),
                              in.get(), result.get(), output, nullptr);
}

}  // namespace

void FuzzDelta(const uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const uint32_t resultSize = platform::LoadLE32(data) % (kResultLimit + 1);
  const uint8_t* frame = data + 4;
  const auto frameSize = static_cast<uint32_t>(size - 4);
  const std::string path = ScratchRoot() + "/delta-frame";
  WriteScratchFile(path, frame, frameSize);

  // What the frame decodes to, by zstd's own one-shot decoder, decides the hash to record.
  Bytes reference(resultSize);
  std::size_t decoded = 0;
  {
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax, package::kMaxDeltaWindowLog);
    ZSTD_DCtx_refPrefix(decoder, FuzzBase().data(), FuzzBase().size());
    decoded = ZSTD_decompressDCtx(decoder, reference.data(), reference.size(), frame, frameSize);
    ZSTD_freeDCtx(decoder);
  }
  const bool referenceExact = !ZSTD_isError(decoded) && decoded == resultSize;
  const package::Sha256Digest hash =
      package::Sha256::Of(reference.data(), referenceExact ? decoded : 0);

  MemoryOutput output(resultSize);
  const package::DeltaOutcome outcome = Decode(path, frameSize, resultSize, hash, output);
  if (outcome == package::DeltaOutcome::complete) {
    if (output.bytes.size() != resultSize) InvariantBroken("complete with another size");
    if (package::Sha256::Of(output.bytes.data(), output.bytes.size()) != hash) {
      InvariantBroken("complete with another hash");
    }
  }

  package::Sha256Digest wrong = hash;
  wrong[0] ^= 1;
  MemoryOutput again(resultSize);
  if (Decode(path, frameSize, resultSize, wrong, again) == package::DeltaOutcome::complete) {
    InvariantBroken("complete although the recorded hash is another");
  }
}

std::vector<Bytes> DeltaSeeds() {
  const Bytes& base = FuzzBase();
  std::vector<Bytes> seeds;
  auto add = [&](const Bytes& result) {
    const Bytes frame = mkpatch::MakeDelta(base, result, 3, 1);
    Bytes seed(4);
    platform::StoreLE32(seed.data(), static_cast<uint32_t>(result.size()));
    seed.insert(seed.end(), frame.begin(), frame.end());
    seeds.push_back(seed);
  };
  add(base);
  add({});
  Bytes edited = base;
  for (std::size_t at = 100; at < edited.size(); at += 9000)
    edited[at] ^= 0x33;
  add(edited);
  add(Bytes(base.begin() + 1000, base.end() - 5000));
  Bytes grown = base;
  const Bytes tail = Sample(20000, 5);
  grown.insert(grown.end(), tail.begin(), tail.end());
  add(grown);
  // A size that disagrees with the frame.
  seeds.push_back(seeds[2]);
  platform::StoreLE32(seeds.back().data(), static_cast<uint32_t>(edited.size() + 1));
  return seeds;
}

}  // namespace hostile
