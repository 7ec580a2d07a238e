// Decodes one delta entry's zstd frame from the package file, with the base in memory as its
// prefix, into a range that holds the whole result and on to an output, and checks the result's
// size and SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/EntryOutput.h"
#include "package/InflateStream.h"
#include "package/delta/DeltaFormat.h"
#include "platform/File.h"

namespace package {

enum class DeltaOutcome {
  complete,     // the frame decoded to exactly the recorded size and hash
  badHeader,    // not a zstd frame, or one that does not record the result's size, names a
                // dictionary, or asks for a window above 2^kMaxDeltaWindowLog
  damaged,      // the decoder found the data invalid (also: a match reaching outside the base)
  truncated,    // the package file ended before the frame did
  wrongLength,  // the frame does not end exactly at the recorded packed size
  wrongSize,    // the result has another size than recorded; the excess was not written
  wrongHash,    // the result has the recorded size but another SHA-256
  outOfMemory,  // the decoder could not get its memory
};

// What a frame's header says, or why it is refused (badHeader); `head` holds the frame's first
// `size` bytes (at most 18 are needed).
DeltaOutcome CheckDeltaHeader(const void* head, std::size_t size, uint32_t resultSize);
// The same for the frame of `packedSize` bytes at `offset` of `package`: true when its header is
// one DecodeDelta accepts. Moves the file's position.
bool DeltaHeaderFits(platform::File& package, uint32_t offset, uint32_t packedSize,
                     uint32_t resultSize);

// Reads `packedSize` bytes from the current position of `package` through `inBuffer` (kChunkSize
// bytes) and decodes them into `result`, `resultSize` writable bytes that stay in place for the
// whole decode (the decoder reads its matches back from them, so it needs no window of its own);
// the bytes are handed on to `output` as they are decoded, in pieces of at most kChunkSize, and
// hashed. Never writes more than `resultSize` bytes, to `result` or to `output`. The output is
// complete only when the result is `complete`; the caller commits it then and only then. File
// errors throw platform::FileError.
DeltaOutcome DecodeDelta(platform::File& package, uint32_t packedSize, uint32_t resultSize,
                         const Sha256Digest& resultHash, const uint8_t* base, std::size_t baseSize,
                         uint8_t* inBuffer, uint8_t* result, EntryOutput& output,
                         const InflateProgress& progress);

const char* Describe(DeltaOutcome outcome);

}  // namespace package
