#include "package/delta/DeltaDecode.h"

#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader, the stable output buffer
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <new>

#include "package/PackageFormat.h"
#include "package/ProgressPercent.h"
#include "package/delta/HashPipe.h"

namespace package {

namespace {

// The decoder takes its memory (its input buffer of a block, its tables) from operator new, as the
// rest of the program does, so that one shortage is met one way and a test can provoke it; a
// request that cannot be met fails the decode with outOfMemory.
void* DecoderAllocate(void*, std::size_t size) {
  return ::operator new(size, std::nothrow);
}
void DecoderFree(void*, void* memory) {
  ::operator delete(memory);
}

struct DecoderDeleter {
  void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};

}  // namespace

DeltaOutcome CheckDeltaHeader(const void* head, std::size_t size, uint32_t resultSize) {
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, head, size) != 0) return DeltaOutcome::badHeader;
  if (header.frameType != ZSTD_frame || header.dictID != 0) return DeltaOutcome::badHeader;
  if (header.frameContentSize != resultSize) return DeltaOutcome::badHeader;
  if (header.windowSize > (uint64_t{1} << kMaxDeltaWindowLog)) return DeltaOutcome::badHeader;
  return DeltaOutcome::complete;
}

bool DeltaHeaderFits(platform::File& package, uint32_t offset, uint32_t packedSize,
                     uint32_t resultSize) {
  uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
  package.Seek(offset, platform::SeekFrom::begin);
  const std::size_t got = package.Read(head, std::min<std::size_t>(sizeof head, packedSize));
  return CheckDeltaHeader(head, got, resultSize) == DeltaOutcome::complete;
}

DeltaOutcome DecodeDelta(platform::File& package, uint32_t packedSize, uint32_t resultSize,
                         const Sha256Digest& resultHash, const uint8_t* base, std::size_t baseSize,
                         uint8_t* inBuffer, uint8_t* result, EntryOutput& output,
                         const InflateProgress& progress) {
  std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(
      ZSTD_createDCtx_advanced(ZSTD_customMem{&DecoderAllocate, &DecoderFree, nullptr}));
  if (!decoder) return DeltaOutcome::outOfMemory;
  // The window bound keeps a hostile frame from sizing the decoder's buffers.
  ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kMaxDeltaWindowLog);
  // The decoder writes straight into `result` and reads its matches back from there, so it keeps
  // no window of its own, which would be as large as the result.
  ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_stableOutBuffer, 1);
  if (ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), base, baseSize))) {
    return DeltaOutcome::outOfMemory;
  }

  HashPipe hash(package_format::kChunkSize);
  // The same buffer for every call, as the stable output asks; the decoder never writes past its
  // end, so nothing beyond resultSize is ever made.
  ZSTD_outBuffer out{result, resultSize, 0};
  uint32_t consumed = 0;
  bool headerChecked = false;
  std::size_t remaining = 1;  // nonzero: the frame has not ended
  while (consumed < packedSize) {
    const std::size_t want =
        std::min<std::size_t>(package_format::kChunkSize, packedSize - consumed);
    const std::size_t got = package.Read(inBuffer, want);
    if (got == 0) return DeltaOutcome::truncated;
    if (!headerChecked) {
      headerChecked = true;
      const DeltaOutcome header = CheckDeltaHeader(inBuffer, got, resultSize);
      if (header != DeltaOutcome::complete) return header;
    }
    consumed += static_cast<uint32_t>(got);
    ZSTD_inBuffer in{inBuffer, got, 0};
    // Until this piece is used up.
    while (in.pos < in.size) {
      if (remaining == 0) return DeltaOutcome::wrongLength;  // bytes behind the frame's end
      const std::size_t lastPos = out.pos;
      const std::size_t lastIn = in.pos;
      remaining = ZSTD_decompressStream(decoder.get(), &out, &in);
      if (ZSTD_isError(remaining)) {
        switch (ZSTD_getErrorCode(remaining)) {
          case ZSTD_error_memory_allocation:
            return DeltaOutcome::outOfMemory;
          case ZSTD_error_dstSize_tooSmall:
            return DeltaOutcome::wrongSize;  // the frame goes on past the recorded size
          default:
            return DeltaOutcome::damaged;
        }
      }
      // What this call added goes on to the output in pieces of the usual size, so that a
      // file's writes stay those of any other entry.
      for (std::size_t at = lastPos; at < out.pos;) {
        const std::size_t piece = std::min<std::size_t>(package_format::kChunkSize, out.pos - at);
        output.Write(result + at, piece);
        hash.UpdateInPlace(result + at, piece);
        at += piece;
      }
      // A full output that stops the decoder short of the frame's end leaves input unused.
      if (in.pos == lastIn && out.pos == lastPos && remaining != 0) {
        return out.pos == out.size ? DeltaOutcome::wrongSize : DeltaOutcome::damaged;
      }
    }
    if (progress && remaining != 0) progress(ProgressPercent(packedSize, consumed));
  }
  if (!headerChecked) return DeltaOutcome::badHeader;
  if (remaining != 0) return DeltaOutcome::wrongLength;  // the frame goes on past packedSize
  if (out.pos != resultSize) return DeltaOutcome::wrongSize;
  if (hash.Finish() != resultHash) return DeltaOutcome::wrongHash;
  return DeltaOutcome::complete;
}

const char* Describe(DeltaOutcome outcome) {
  switch (outcome) {
    case DeltaOutcome::complete:
      return "the delta applied";
    case DeltaOutcome::badHeader:
      return "the delta's header is not one this patcher applies";
    case DeltaOutcome::damaged:
      return "the delta is damaged";
    case DeltaOutcome::truncated:
      return "the delta is cut off";
    case DeltaOutcome::wrongLength:
      return "the delta does not end where its record says";
    case DeltaOutcome::wrongSize:
      return "the delta makes a file of the wrong size";
    case DeltaOutcome::wrongHash:
      return "the delta makes a file other than recorded";
    case DeltaOutcome::outOfMemory:
      return "out of memory for the delta";
  }
  return "unknown";
}

}  // namespace package
