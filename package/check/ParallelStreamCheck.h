// The package check's stream tests on two threads at once.
//
// The caller's thread does all the reading, chunk by chunk and in an order fixed by the streams'
// sizes alone, so file errors surface on the caller's thread and at the same read in every run;
// two lanes inflate what it reads, each its own stream. A lane that does not accept a stream
// leaves no verdict: the caller judges that stream again with CheckStreamExactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/File.h"

struct StreamSpan {
  uint32_t dataOffset;
  uint32_t packedSize;  // exactly this many bytes are read; they lie inside the file
  uint32_t unpackedSize;
};

// The indices (ascending) of the streams that no lane accepted. A read error throws
// platform::FileError once both lanes have stopped. With `lanes` 1 (for a check that runs beside
// other work and should take one core, not two), or should the system refuse a second thread,
// every stream is tested on the caller's thread instead, with the same answer.
std::vector<std::size_t> FindStreamsToCheckExactly(platform::File& package,
                                                   const std::vector<StreamSpan>& streams,
                                                   int lanes = 2);
