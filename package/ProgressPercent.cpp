#include "package/ProgressPercent.h"

namespace package {

uint32_t ProgressPercent(uint32_t packedSize, uint32_t consumed) {
  // A record whose packed size is less than its stream (the stream is read to its own end) would
  // otherwise show more than 100, or, once consumed × 100 wraps, a small number again.
  if (packedSize == 0 || consumed >= packedSize) return 100;
  if (packedSize <= kProgressThreshold) return consumed * 100u / packedSize;
  return consumed / (packedSize / 100u);
}

}  // namespace package
