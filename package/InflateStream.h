// Inflates one entry's zlib stream from the package file into an output, through two fixed
// buffers of kChunkSize bytes.
#pragma once

#include <cstdint>
#include <functional>

#include "package/EntryOutput.h"
#include "platform/File.h"

namespace package {

enum class InflateOutcome {
  complete,     // the stream ended cleanly (checksum included) after exactly the expected bytes
  damaged,      // zlib found the stream invalid (bad header, bad data, checksum mismatch)
  truncated,    // the package file ended before the stream did
  tooLong,      // the stream holds more bytes than expected; the excess was not written
  tooShort,     // the stream ended cleanly before the expected number of bytes
  outOfMemory,  // zlib could not get the memory it needs
};

// Called after every inflate step that neither ended the stream nor failed, with the percentage
// of `packedSize` consumed so far.
using InflateProgress = std::function<void(uint32_t percent)>;

// Reads the stream that starts at `offset` of `package` in chunks into `inBuffer`, one read at an
// offset per chunk (File::ReadAt: the file's position is neither used nor kept), and writes the
// inflated bytes to `output` as soon as a step has produced any, from `outBuffer`. The reads stop
// at `packedSize`; past it (a stream longer than its recorded size) they go on in whole chunks
// until the file ends, and what follows the stream is ignored. Never writes more than
// `unpackedSize` bytes in total. Both buffers hold kChunkSize bytes. File errors throw
// platform::FileError.
InflateOutcome InflateStream(const platform::File& package, uint64_t offset, uint32_t packedSize,
                             uint32_t unpackedSize, uint8_t* inBuffer, uint8_t* outBuffer,
                             EntryOutput& output, const InflateProgress& progress);

// Words for the log or a message: "the data is damaged", ...
const char* Describe(InflateOutcome outcome);

}  // namespace package
