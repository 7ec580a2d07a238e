/*
 * Chooses the percentage arithmetic by the stream's size.
 */
#include "package/ProgressPercent.h"

uint32_t ProgressPercent(uint32_t packedSize, uint32_t consumed) {
  if (packedSize == 0) return 100;
  if (packedSize <= kProgressThreshold) return consumed * 100u / packedSize;
  // The divisor is at least 100,000 here, never zero.
  return consumed / (packedSize / 100u);
}
