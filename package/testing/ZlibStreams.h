// zlib streams of a chosen shape (level, window, strategy), for the stream tests and the seeds of
// the stream-check fuzz target; and zlib streams written bit by bit from a description of their
// deflate blocks, so that block headers no deflater writes (incomplete or over-subscribed codes,
// too many codes, bad stored lengths, codes 286/287 and 30/31) can be made on purpose.
#pragma once

#include <cstdint>
#include <vector>

namespace package_testing {

// A whole zlib stream of `data`: deflateInit2 with `level`, `windowBits` (9..15) and `strategy`
// (Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, ...).
std::vector<uint8_t> DeflateWith(const std::vector<uint8_t>& data, int level, int windowBits,
                                 int strategy);

// One step of a fixed or dynamic block.
struct DeflateOp {
  enum Kind {
    literal,    // `value` is the byte
    copy,       // `value` bytes (3..258) from `distance` (1..32768) back
    rawLitLen,  // the literal/length symbol `value`, then `extraBits` bits of `extra`
    rawDist,    // the distance symbol `value`, then `extraBits` bits of `extra`
    rawBits,    // `extraBits` bits of `extra`, as they are
  } kind;
  uint32_t value = 0;
  uint32_t distance = 0;
  uint32_t extra = 0;
  int extraBits = 0;
  // copy: the length symbol to write it with (its extra bits then hold the rest), when not the
  // usual one; 284 can also write 258.
  uint32_t lengthSymbol = 0;
};

// A symbol of the code-length code: 0..15 a length; 16, 17, 18 a repeat with `extra` in its
// extra bits (2, 3, 7 bits).
struct CodeLengthSymbol {
  uint8_t symbol;
  uint8_t extra = 0;
};

struct DeflateBlock {
  enum Type { stored = 0, fixed = 1, dynamic = 2, reserved = 3 } type = dynamic;
  bool final = true;
  // stored: the bytes; LEN is their count, NLEN its complement unless `storedNlen` is set.
  std::vector<uint8_t> storedBytes;
  int32_t storedNlen = -1;
  // dynamic: the code lengths; HLIT = litLenLengths.size() (257..288), HDIST = distLengths.size()
  // (1..32).
  std::vector<uint8_t> litLenLengths;
  std::vector<uint8_t> distLengths;
  // dynamic: the code-length code's lengths (0..7) in the order the header stores them (16, 17,
  // 18, 0, 8, ...), 4..19 of them. Empty: 4 bits for each of 0..15, which is complete.
  std::vector<uint8_t> codeLengthLengths;
  // dynamic: how the lengths are written. Empty: each length by its own symbol, no repeats.
  std::vector<CodeLengthSymbol> lengthSymbols;
  // fixed, dynamic: the block's contents. The end-of-block symbol follows unless `noEnd`.
  std::vector<DeflateOp> ops;
  bool noEnd = false;
};

// The zlib stream of `blocks` (header 78 9C, the blocks bit by bit, the Adler-32 of what they
// mean to inflate to), and in `inflated`, when given, what that is: the literals, the copies
// (bytes from before the start read as 0) and the stored bytes. Symbols are written with the
// canonical codes of the given lengths, also where the lengths do not make a proper code; a symbol
// of length 0 is written as no bits at all.
std::vector<uint8_t> WriteZlibStream(const std::vector<DeflateBlock>& blocks,
                                     std::vector<uint8_t>* inflated = nullptr);

// The lengths of the fixed code (literal/length symbols 0..287), for dynamic blocks built from it.
std::vector<uint8_t> FixedLitLenLengths();

// A zlib stream built from arbitrary bytes: the code lengths, the block kinds and their contents
// are read from `description`, so that a fuzzer steers headers and bodies alike and reaches
// incomplete, over-subscribed and oversized codes of all three kinds. Every description gives a
// stream; `inflated` receives what it means to inflate to.
std::vector<uint8_t> StreamFromDescription(const uint8_t* description, std::size_t size,
                                           std::vector<uint8_t>* inflated);

// A stream of one kind of malformed (or barely valid) deflate data, with zlib's verdict on it.
struct CraftedStream {
  const char* name;
  std::vector<DeflateBlock> blocks;
  bool zlibAccepts;
};
// One of each kind: incomplete and over-subscribed codes of all three kinds, the single codes
// zlib allows, too many length or distance codes, codes 286/287 and 30/31, distances too far
// back, bad stored lengths, a reserved block type, bad repeats of code lengths.
const std::vector<CraftedStream>& CraftedStreams();

}  // namespace package_testing
