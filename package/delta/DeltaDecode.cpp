#include "package/delta/DeltaDecode.h"

#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader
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

// The decoder takes its memory (its window above all, as large as the result) from operator new,
// as the rest of the program does, so that one shortage is met one way and a test can provoke
// it; a request that cannot be met fails the decode with outOfMemory.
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
                         uint8_t* inBuffer, uint8_t* outBuffer, EntryOutput& output,
                         const InflateProgress& progress) {
  std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(
      ZSTD_createDCtx_advanced(ZSTD_customMem{&DecoderAllocate, &DecoderFree, nullptr}));
  if (!decoder) return DeltaOutcome::outOfMemory;
  // The window bound keeps a hostile frame from sizing the decoder's buffer; the frame's content
  // size, checked against the record, bounds it further to the result's size.
  ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kMaxDeltaWindowLog);
  if (ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), base, baseSize))) {
    return DeltaOutcome::outOfMemory;
  }

  HashPipe hash(package_format::kChunkSize);
  uint64_t written = 0;
  uint32_t consumed = 0;
  bool headerChecked = false;
  std::size_t result = 1;  // nonzero: the frame has not ended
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
    bool outputFull = false;
    // Until this piece is used up, and while a full output buffer may hold back more.
    do {
      if (result == 0) return DeltaOutcome::wrongLength;  // bytes behind the frame's end
      ZSTD_outBuffer out{outBuffer, package_format::kChunkSize, 0};
      result = ZSTD_decompressStream(decoder.get(), &out, &in);
      if (ZSTD_isError(result)) {
        return ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation ? DeltaOutcome::outOfMemory
                                                                         : DeltaOutcome::damaged;
      }
      if (out.pos > resultSize - written) return DeltaOutcome::wrongSize;
      if (out.pos != 0) {
        output.Write(outBuffer, out.pos);
        hash.Update(outBuffer, out.pos);
        written += out.pos;
      }
      outputFull = out.pos == out.size;
    } while (in.pos < in.size || (outputFull && result != 0));
    if (progress && result != 0) progress(ProgressPercent(packedSize, consumed));
  }
  if (!headerChecked) return DeltaOutcome::badHeader;
  if (result != 0) return DeltaOutcome::wrongLength;  // the frame goes on past packedSize
  if (written != resultSize) return DeltaOutcome::wrongSize;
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
