/*
 * Judges one zlib stream by running InflateStream over it with an output that drops the data, so
 * only the outcome is left.
 */
#include "package/InflateStream.h"
#include "package/check/StreamFeed.h"

namespace {

// Takes what it is given and keeps none of it.
class DiscardOutput final : public EntryOutput {
 public:
  void Write(const void*, std::size_t) override {}
  bool Commit() override { return true; }
};

}  // namespace

bool CheckStreamExactly(platform::File& package, uint32_t dataOffset, uint32_t packedSize,
                        uint32_t unpackedSize, uint8_t* inBuffer, uint8_t* outBuffer) {
  package.Seek(dataOffset, platform::SeekFrom::begin);
  DiscardOutput discard;
  // Each outcome other than `complete` becomes false, without its reason.
  return InflateStream(package, packedSize, unpackedSize, inBuffer, outBuffer, discard, nullptr) ==
         InflateOutcome::complete;
}
