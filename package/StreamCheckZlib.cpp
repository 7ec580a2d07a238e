// The stream check of builds without the faster decoder: zlib's streamed inflate, discarding.
#include "package/StreamCheck.h"

struct StreamChecker::State {
  uint8_t* inBuffer;
  uint8_t* outBuffer;
};

StreamChecker::StreamChecker(uint8_t* inBuffer, uint8_t* outBuffer)
    : state_(new State{inBuffer, outBuffer}) {}

StreamChecker::~StreamChecker() = default;

bool StreamChecker::Check(platform::File& package, uint32_t dataOffset, uint32_t packedSize,
                          uint32_t unpackedSize) {
  return CheckStreamExactly(package, dataOffset, packedSize, unpackedSize, state_->inBuffer,
                            state_->outBuffer);
}
