/*
 * Makes zlib streams in two ways: by running zlib's own deflater, or by writing each deflate block
 * bit by bit from a DeflateBlock. On the second path StreamFromDescription turns raw bytes into
 * blocks and CraftedStreams holds ready-made ones, and WriteZlibStream turns blocks into bytes. It
 * passes one BitWriter and one vector of expected output through all the blocks, so a block can
 * start in the middle of a byte and a copy can reach into the output of earlier blocks. The
 * checksum comes last because it covers that whole output.
 */
#include "package/testing/ZlibStreams.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace package_testing {

std::vector<uint8_t> DeflateWith(const std::vector<uint8_t>& data, int level, int windowBits,
                                 int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy);
  // The bound depends on the parameters just set, so the stream has to be initialised first. A
  // buffer of this size lets the single Z_FINISH call below write the whole stream, with no loop
  // for more output space.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the bound to the bytes really written. The count is read while the stream
  // is still open, before deflateEnd.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

// The length symbols 257..285 and the distance symbols 0..29: the least value of each and the
// number of extra bits that follow it.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header stores the code-length code's lengths.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Deflate's bit order: values least significant bit first, Huffman codes most significant first.
class BitWriter {
 public:
  // For header fields and extra bits: the value 6 (binary 110) in 3 bits goes out as 0, 1, 1. Bits
  // of the value above the given count are dropped, which callers use to cut an oversized `extra`
  // to its field.
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i)
      PutBit((value >> i) & 1);
  }
  // For Huffman codes: the code 110 of length 3 goes out as 1, 1, 0. A reader walks the code tree
  // from the top bit, so mixing this up with Put would give other symbols. Length 0 writes
  // nothing.
  void PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i)
      PutBit((code >> i) & 1);
  }
  // The unused high bits of the last byte stay 0, and the next bit opens a new byte. On a byte
  // boundary this changes nothing, so no empty byte is added.
  void AlignToByte() { used_ = 0; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  // Fills each byte from its lowest bit up. A byte is appended only when its first bit arrives, so
  // the vector holds no unused byte at the end.
  void PutBit(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }

  std::vector<uint8_t> bytes_;
  int used_ = 0;  // bits of the last byte in use
};

// Canonical codes for `lengths`, assigned as the format prescribes also when the lengths make no
// proper code (the codes of an over-subscribed length then run past its width).
class Code {
 public:
  // Lengths 1, 2, 2 give the codes 0, 10 and 11. Three lengths of 1 give 0, 1 and 2; PutCode keeps
  // only the low bit of the last, so it is written like the first.
  explicit Code(const std::vector<uint8_t>& lengths) : lengths_(lengths), codes_(lengths.size()) {
    std::array<uint32_t, 17> count{}, next{};
    for (uint8_t length : lengths_)
      ++count[std::min<uint8_t>(length, 16)];
    // Symbols of length 0 have no code. Left in the count, they would shift the first code of
    // every length.
    count[0] = 0;
    // The first code of a length follows the last code of the length before, with a 0 bit
    // appended. With one code of 1 bit and two of 2 bits, next[2] = (0 + 1) << 1 = 2, binary 10.
    for (int bits = 1; bits <= 16; ++bits)
      next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    for (std::size_t symbol = 0; symbol < lengths_.size(); ++symbol) {
      if (lengths_[symbol] != 0) codes_[symbol] = next[std::min<uint8_t>(lengths_[symbol], 16)]++;
    }
  }
  // A symbol outside the table is skipped without a word, as is one of length 0. Blocks can
  // therefore name symbols their code lacks, and the stream simply misses those bits.
  void Write(BitWriter& out, uint32_t symbol) const {
    if (symbol < lengths_.size()) out.PutCode(codes_[symbol], lengths_[symbol]);
  }

 private:
  std::vector<uint8_t> lengths_;
  std::vector<uint32_t> codes_;
};

// Finds the last symbol whose base is not above the value; the rest goes into extra bits. Length
// 20 stops at index 12 (base 19, the next being 23), so it becomes symbol 269 with 1 in its 2
// extra bits. The bases must ascend.
std::size_t SymbolOf(const uint16_t* base, std::size_t count, uint32_t value) {
  std::size_t symbol = 0;
  while (symbol + 1 < count && base[symbol + 1] <= value)
    ++symbol;
  return symbol;
}

// Writes the block's contents and appends to `inflated` what the literals and copies stand for.
// The raw operations write bits only and leave `inflated` as it is, so bytes that a reader would
// decode from them are not counted in the checksum.
void WriteOps(BitWriter& out, const DeflateBlock& block, const Code& litLen, const Code& dist,
              std::vector<uint8_t>& inflated) {
  for (const DeflateOp& op : block.ops) {
    switch (op.kind) {
      case DeflateOp::literal:
        // The mask keeps a literal within 0..255; a value of 256 would otherwise be written as the
        // end of the block.
        litLen.Write(out, op.value & 0xFF);
        inflated.push_back(static_cast<uint8_t>(op.value));
        break;
      case DeflateOp::copy: {
        const uint32_t length = std::clamp<uint32_t>(op.value, 3, 258);
        const uint32_t distance = std::clamp<uint32_t>(op.distance, 1, 32768);
        std::size_t l = SymbolOf(kLengthBase.data(), kLengthBase.size(), length);
        // The named symbol replaces the one found, and the extra bits are counted from its base.
        // For length 258 with symbol 284 that is 258 - 227 = 31, all five bits set. A symbol that
        // cannot hold the length would write different extra bits, since Put cuts them.
        if (op.lengthSymbol >= 257 && op.lengthSymbol <= 285) l = op.lengthSymbol - 257;
        litLen.Write(out, static_cast<uint32_t>(257 + l));
        out.Put(length - kLengthBase[l], kLengthExtra[l]);
        const std::size_t d = SymbolOf(kDistanceBase.data(), kDistanceBase.size(), distance);
        dist.Write(out, static_cast<uint32_t>(d));
        out.Put(distance - kDistanceBase[d], kDistanceExtra[d]);
        // Going byte by byte lets a copy read what it has just written: after 'A', length 3 at
        // distance 1 appends three more 'A's. The size is looked at anew for each byte, so a copy
        // that starts before the output yields zeros until it reaches real bytes.
        for (uint32_t i = 0; i < length; ++i) {
          inflated.push_back(inflated.size() >= distance ? inflated[inflated.size() - distance]
                                                         : 0);
        }
        break;
      }
      case DeflateOp::rawLitLen:
        litLen.Write(out, op.value);
        out.Put(op.extra, op.extraBits);
        break;
      case DeflateOp::rawDist:
        dist.Write(out, op.value);
        out.Put(op.extra, op.extraBits);
        break;
      case DeflateOp::rawBits:
        out.Put(op.extra, op.extraBits);
        break;
    }
  }
  if (!block.noEnd) litLen.Write(out, 256);
}

// Writes the three counts, then the code-length code, then the lengths coded with it. The counts
// are stored less their minimum: 258 literal/length codes are written as 1. There must be at least
// 257 literal/length lengths and one distance length, or the subtraction wraps.
void WriteDynamicHeader(BitWriter& out, const DeflateBlock& block) {
  out.Put(static_cast<uint32_t>(block.litLenLengths.size() - 257), 5);
  out.Put(static_cast<uint32_t>(block.distLengths.size() - 1), 5);
  std::vector<uint8_t> stored = block.codeLengthLengths;
  if (stored.empty()) {
    stored.assign(kCodeLengthOrder.size(), 0);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      // Sixteen codes of 4 bits fill the code exactly (16/16). Symbols 16, 17 and 18 get none, so
      // a block that uses repeats must bring its own code-length lengths.
      if (kCodeLengthOrder[i] < 16) stored[i] = 4;
    }
  }
  out.Put(static_cast<uint32_t>(stored.size() - 4), 4);
  // The lengths arrive in header order, but codes are assigned in symbol order, so they are sorted
  // back by symbol here. More than 19 of them would run past the order table.
  std::vector<uint8_t> lengths(19, 0);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    out.Put(stored[i], 3);
    lengths[kCodeLengthOrder[i]] = stored[i];
  }
  const Code code(lengths);
  // When given, these symbols alone decide what lengths a reader sees. The block's contents are
  // still coded with litLenLengths and distLengths, so the two can disagree.
  std::vector<CodeLengthSymbol> symbols = block.lengthSymbols;
  if (symbols.empty()) {
    // Both sets form one sequence with no mark between them; a reader splits it by the counts
    // written above.
    for (uint8_t length : block.litLenLengths)
      symbols.push_back({length});
    for (uint8_t length : block.distLengths)
      symbols.push_back({length});
  }
  for (const CodeLengthSymbol& s : symbols) {
    code.Write(out, s.symbol);
    if (s.symbol == 16) out.Put(s.extra, 2);
    if (s.symbol == 17) out.Put(s.extra, 3);
    if (s.symbol == 18) out.Put(s.extra, 7);
  }
}

}  // namespace

// 0..143 have 8 bits, 144..255 have 9, 256..279 have 7 and 280..287 have 8. The code is complete
// only with 286 and 287 counted in, though no valid stream uses those two.
std::vector<uint8_t> FixedLitLenLengths() {
  std::vector<uint8_t> lengths(288, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  return lengths;
}

std::vector<uint8_t> WriteZlibStream(const std::vector<DeflateBlock>& blocks,
                                     std::vector<uint8_t>* inflated) {
  BitWriter out;
  out.Put(0x78, 8);
  out.Put(0x9C, 8);
  std::vector<uint8_t> data;
  for (const DeflateBlock& block : blocks) {
    out.Put(block.final ? 1 : 0, 1);
    out.Put(block.type, 2);
    switch (block.type) {
      case DeflateBlock::stored: {
        out.AlignToByte();
        // LEN has 16 bits, so it matches the data only up to 65535 bytes. For 3 bytes LEN is
        // 0x0003 and the default NLEN 0xFFFC.
        const uint32_t length = static_cast<uint32_t>(block.storedBytes.size()) & 0xFFFF;
        out.Put(length, 16);
        out.Put(block.storedNlen >= 0 ? static_cast<uint32_t>(block.storedNlen) : ~length & 0xFFFF,
                16);
        for (uint8_t byte : block.storedBytes)
          out.Put(byte, 8);
        data.insert(data.end(), block.storedBytes.begin(), block.storedBytes.end());
        break;
      }
      case DeflateBlock::fixed:
        // All 32 distance codes are given, 30 and 31 included, so that a rawDist operation can
        // write those two as real 5-bit codes.
        WriteOps(out, block, Code(FixedLitLenLengths()), Code(std::vector<uint8_t>(32, 5)), data);
        break;
      case DeflateBlock::dynamic:
        WriteDynamicHeader(out, block);
        WriteOps(out, block, Code(block.litLenLengths), Code(block.distLengths), data);
        break;
      // Such a block is its three header bits and nothing more.
      case DeflateBlock::reserved:
        break;
    }
  }
  // The checksum starts on a byte boundary, after the last block's padding. It is stored with its
  // high byte first, unlike the fields inside the blocks, and so is appended directly and not
  // through the BitWriter. Empty output has the checksum 1, stored as 00 00 00 01.
  out.AlignToByte();
  const uint32_t adler = static_cast<uint32_t>(
      adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
  std::vector<uint8_t> stream = std::move(out.bytes());
  for (int shift = 24; shift >= 0; shift -= 8)
    stream.push_back(static_cast<uint8_t>(adler >> shift));
  if (inflated) *inflated = std::move(data);
  return stream;
}

namespace {

// Reads a description byte by byte; past its end every byte is 0.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Because counts are read from here too, a description that runs out gives counts of 0 and the
  // loops over them end.
  uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    // The low byte is read in its own statement: within one expression the two calls could run in
    // either order, and the same description could give different streams.
    const uint32_t low = Byte();
    return low | Byte() << 8;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Up to 255 changes to `lengths`, each an index and a length (0..15).
void Perturb(Reader& in, std::vector<uint8_t>& lengths) {
  // Indexes are words because a literal/length table can have more than 256 entries. The table
  // must not be empty, as the index is taken modulo its size. A later change may overwrite an
  // earlier one.
  for (uint32_t n = in.Byte(); n > 0; --n) {
    const uint32_t at = in.Word() % lengths.size();
    lengths[at] = static_cast<uint8_t>(in.Byte() % 16);
  }
}

// The low two bits of each kind byte choose the operation, and the modulo steps bring any operand
// into range. The bytes 01 00 00 00 make a copy of length 3 at distance 1.
std::vector<DeflateOp> Ops(Reader& in) {
  std::vector<DeflateOp> ops;
  for (uint32_t n = in.Byte(); n > 0; --n) {
    const uint32_t kind = in.Byte();
    switch (kind % 4) {
      case 0:
        ops.push_back({DeflateOp::literal, in.Byte()});
        break;
      case 1: {
        const uint32_t length = 3 + in.Byte();
        DeflateOp copy = {DeflateOp::copy, length, 1 + in.Word() % 32768};
        // Length 258 needs a byte of 255; the top bit of the kind byte then picks the second way
        // to write it.
        if (length == 258 && (kind & 0x80) != 0) copy.lengthSymbol = 284;
        ops.push_back(copy);
        break;
      }
      case 2: {
        const uint32_t symbol = in.Word() % 288;
        // Symbols with a meaning get their usual number of extra bits, so what follows stays in
        // step with a reader. Others, such as 286 and 287, get none.
        const int bits = symbol >= 257 && symbol <= 285 ? kLengthExtra[symbol - 257] : 0;
        ops.push_back({DeflateOp::rawLitLen, symbol, 0, in.Byte(), bits});
        break;
      }
      case 3: {
        const uint32_t symbol = in.Byte() % 32;
        const int bits = symbol < 30 ? kDistanceExtra[symbol] : 0;
        ops.push_back({DeflateOp::rawDist, symbol, 0, in.Word(), bits});
        break;
      }
    }
  }
  return ops;
}

}  // namespace

// An empty description gives one final stored block without data: 78 9C, 01, 00 00 FF FF, 00 00 00
// 01. The meaning of a flag depends on the block kind: 0x04 sets NLEN in a stored block but clears
// the literal/length code in a dynamic one. Changing the order of the reads changes what existing
// descriptions produce.
std::vector<uint8_t> StreamFromDescription(const uint8_t* description, std::size_t size,
                                           std::vector<uint8_t>* inflated) {
  Reader in(description, size);
  const uint32_t count = 1 + in.Byte() % 4;
  std::vector<DeflateBlock> blocks(count);
  for (uint32_t b = 0; b < count; ++b) {
    DeflateBlock& block = blocks[b];
    const uint32_t flags = in.Byte();
    // The flag flips the normal value: on the last block it leaves the stream without an end, on
    // an earlier one it ends the stream too soon.
    block.final = (b + 1 == count) != ((flags & 0x80) != 0);
    switch (flags % 4) {
      case 0:
        block.type = DeflateBlock::stored;
        for (uint32_t n = in.Byte(); n > 0; --n)
          block.storedBytes.push_back(static_cast<uint8_t>(in.Byte()));
        if (flags & 0x04) block.storedNlen = static_cast<int32_t>(in.Word());
        break;
      case 1:
        block.type = DeflateBlock::fixed;
        break;
      default: {
        block.type = DeflateBlock::dynamic;
        // The fixed code cut or stretched to HLIT symbols, or no lengths at all, then changed.
        block.litLenLengths = FixedLitLenLengths();
        block.litLenLengths.resize(257 + in.Byte() % 32, 8);
        if (flags & 0x04)
          std::fill(block.litLenLengths.begin(), block.litLenLengths.end(), uint8_t{0});
        Perturb(in, block.litLenLengths);
        // Five bits each, complete at 32 codes; or none.
        block.distLengths.assign(1 + in.Byte() % 32, (flags & 0x08) ? 0 : 5);
        Perturb(in, block.distLengths);
        if (flags & 0x10) {
          block.codeLengthLengths.resize(4 + in.Byte() % 16);
          for (uint8_t& length : block.codeLengthLengths)
            length = static_cast<uint8_t>(in.Byte() % 8);
        }
        if (flags & 0x20) {
          // The number of symbols is not tied to the number of lengths the header announces, so
          // they can fall short of it or run past it. A count of 0 leaves the list empty, and the
          // lengths are then written one by one.
          for (uint32_t n = in.Word() % 400; n > 0; --n) {
            const uint8_t symbol = static_cast<uint8_t>(in.Byte() % 19);
            block.lengthSymbols.push_back({symbol, static_cast<uint8_t>(in.Byte())});
          }
        }
        break;
      }
    }
    if (block.type != DeflateBlock::stored) {
      block.ops = Ops(in);
      block.noEnd = (flags & 0x40) != 0;
    }
  }
  return WriteZlibStream(blocks, inflated);
}

}  // namespace package_testing

namespace package_testing {

namespace {

DeflateOp Literal(uint32_t byte) {
  return {DeflateOp::literal, byte};
}
DeflateOp Copy(uint32_t length, uint32_t distance) {
  return {DeflateOp::copy, length, distance};
}

// `count` lengths of 0 but those given.
std::vector<uint8_t> Lengths(std::size_t count,
                             std::initializer_list<std::pair<std::size_t, uint8_t>> set) {
  std::vector<uint8_t> lengths(count, 0);
  for (const auto& [symbol, length] : set)
    lengths[symbol] = length;
  return lengths;
}

DeflateBlock Dynamic(std::vector<uint8_t> litLen, std::vector<uint8_t> dist,
                     std::vector<DeflateOp> ops) {
  DeflateBlock block;
  block.litLenLengths = std::move(litLen);
  block.distLengths = std::move(dist);
  block.ops = std::move(ops);
  return block;
}

// 'A' 1 bit, end of block and length 3 two bits each: a complete literal/length code that can
// copy.
std::vector<uint8_t> SmallLitLen() {
  // The shares add up to 1/2 + 1/4 + 1/4 = 1. A block with this code can write only 'A' and copies
  // of length 3, as other symbols have no bits.
  return Lengths(258, {{'A', 1}, {256, 2}, {257, 2}});
}

// The code-length code's lengths, in stored order, giving 4 bits to the symbols in `symbols`.
std::vector<uint8_t> CodeLengthCode(std::initializer_list<uint8_t> symbols, uint8_t bits = 4) {
  static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::vector<uint8_t> lengths(19, 0);
  for (uint8_t symbol : symbols) {
    // Turns a symbol into its place in the header: symbol 0 sets entry 3. Symbols must be 0..18,
    // or the index falls past the 19 entries.
    lengths[static_cast<std::size_t>(std::find(kOrder.begin(), kOrder.end(), symbol) -
                                     kOrder.begin())] = bits;
  }
  return lengths;
}

DeflateBlock WithCodeLengthCode(DeflateBlock block, std::vector<uint8_t> lengths) {
  block.codeLengthLengths = std::move(lengths);
  return block;
}

DeflateBlock WithLengthSymbols(DeflateBlock block, std::vector<CodeLengthSymbol> symbols) {
  // 0..12 and the three repeats, 4 bits each: complete.
  block.codeLengthLengths = CodeLengthCode({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18});
  // Only the header changes; the contents keep the codes of the lengths given to Dynamic.
  block.lengthSymbols = std::move(symbols);
  return block;
}

DeflateBlock Fixed(std::vector<DeflateOp> ops) {
  DeflateBlock block;
  block.type = DeflateBlock::fixed;
  block.ops = std::move(ops);
  return block;
}

DeflateBlock Stored(std::vector<uint8_t> bytes, int32_t nlen = -1) {
  DeflateBlock block;
  block.type = DeflateBlock::stored;
  block.storedBytes = std::move(bytes);
  // A negative value asks for the correct complement; 0 is a real NLEN and disagrees with the LEN
  // of an empty block.
  block.storedNlen = nlen;
  return block;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Cases meant to be refused are kept sound in other respects where possible, so that the
// verdict rests on the defect in the name.
const std::vector<CraftedStream>& CraftedStreams() {
  static const std::vector<CraftedStream> streams = [] {
    const std::vector<uint8_t> complete2 = {1, 1};
    std::vector<uint8_t> fixed = FixedLitLenLengths();
    // 286 symbols made complete again by two shorter codes.
    std::vector<uint8_t> fixed286(fixed.begin(), fixed.begin() + 286);
    // Leaving out 286 and 287 frees 2/256, and cutting two codes from 8 to 7 bits takes up the
    // same 2/256. The 287-symbol table does this with one code, so it is refused for its size and
    // not for being incomplete.
    fixed286[284] = fixed286[285] = 7;
    std::vector<uint8_t> fixed287(fixed.begin(), fixed.begin() + 287);
    fixed287[286] = 7;
    std::vector<uint8_t> dist30(30, 5), dist31(31, 5);
    // The same balance for distances: two 5-bit codes left out free 2/32, and two codes cut to 4
    // bits use it. With 31 codes, one of each is enough.
    dist30[28] = dist30[29] = 4;
    dist31[30] = 4;
    // The lengths of SmallLitLen and {1, 1} written one by one, with a repeat spliced in.
    auto lengthsThen = [](std::vector<CodeLengthSymbol> tail) {
      // These are 258 lengths, and the header announces 258 + 2 = 260. A tail of one length and a
      // repeat of 3 makes 262; a run of 11 zeros makes 269.
      std::vector<CodeLengthSymbol> symbols;
      for (uint8_t length : SmallLitLen())
        symbols.push_back({length});
      symbols.insert(symbols.end(), tail.begin(), tail.end());
      return symbols;
    };
    // The repeat stands for the first three lengths, so the sequence still comes to 3 + 255 + 2 =
    // 260. Its only defect is that no length comes before it.
    std::vector<CodeLengthSymbol> repeatFirst = {{16, 0}};
    for (std::size_t i = 3; i < 258; ++i)
      repeatFirst.push_back({SmallLitLen()[i]});
    repeatFirst.push_back({1});
    repeatFirst.push_back({1});
    // Length 3 has no extra bits, so a reader expects the distance code right after it, which is
    // where the rawDist cases put theirs.
    const DeflateOp length3 = {DeflateOp::rawLitLen, 257};

    return std::vector<CraftedStream>{
        {"sound dynamic block",
         {Dynamic(SmallLitLen(), complete2, {Literal('A'), Copy(3, 1)})},
         true},
        // Literal/length codes.
        {"literal/length code incomplete: 'A' 1 bit, end of block 2",
         {Dynamic(Lengths(257, {{'A', 1}, {256, 2}}), complete2, {Literal('A')})},
         false},
        {"literal/length code incomplete: three codes of 2 bits",
         {Dynamic(Lengths(257, {{'A', 2}, {'B', 2}, {256, 2}}), complete2,
                  {Literal('A'), Literal('B')})},
         false},
        {"literal/length code of end of block alone, 2 bits",
         {Dynamic(Lengths(257, {{256, 2}}), complete2, {})},
         false},
        {"literal/length code of end of block alone, 1 bit (zlib allows it)",
         {Dynamic(Lengths(257, {{256, 1}}), complete2, {})},
         true},
        {"literal/length code over-subscribed",
         {Dynamic(Lengths(257, {{'A', 1}, {'B', 1}, {256, 1}}), complete2, {Literal('A')})},
         false},
        {"literal/length code without end of block",
         {[] {
           // 'A' and 'B' with 1 bit each form a complete code, so the missing symbol 256 is the
           // only thing wrong.
           DeflateBlock block = Dynamic(Lengths(257, {{'A', 1}, {'B', 1}}), {1, 1}, {Literal('A')});
           block.noEnd = true;
           return block;
         }()},
         false},
        {"288 literal/length codes",
         {Dynamic(fixed, complete2, {Literal('A'), Copy(3, 1)})},
         false},
        {"287 literal/length codes",
         {Dynamic(fixed287, complete2, {Literal('A'), Copy(3, 1)})},
         false},
        {"286 literal/length codes (the most allowed)",
         {Dynamic(fixed286, complete2, {Literal('A'), Copy(3, 1)})},
         true},
        // Distance codes.
        {"distance code incomplete: one code of 2 bits",
         {Dynamic(SmallLitLen(), Lengths(1, {{0, 2}}), {Literal('A'), Copy(3, 1)})},
         false},
        {"distance code incomplete: 1 and 2 bits",
         {Dynamic(SmallLitLen(), {1, 2}, {Literal('A'), Copy(3, 1)})},
         false},
        {"distance code incomplete, the block without copies",
         {Dynamic(SmallLitLen(), {2, 2, 2}, {Literal('A')})},
         false},
        {"distance code of one code of 1 bit (zlib allows it)",
         {Dynamic(SmallLitLen(), Lengths(1, {{0, 1}}), {Literal('A'), Copy(3, 1)})},
         true},
        {"distance code of no codes, the block without copies (zlib allows it)",
         {Dynamic(Lengths(257, {{'A', 1}, {256, 1}}), {0}, {Literal('A')})},
         true},
        {"distance code over-subscribed",
         {Dynamic(SmallLitLen(), {1, 1, 1}, {Literal('A'), Copy(3, 1)})},
         false},
        {"32 distance codes",
         {Dynamic(SmallLitLen(), std::vector<uint8_t>(32, 5), {Literal('A'), Copy(3, 1)})},
         false},
        {"31 distance codes", {Dynamic(SmallLitLen(), dist31, {Literal('A'), Copy(3, 1)})}, false},
        {"30 distance codes (the most allowed)",
         {Dynamic(SmallLitLen(), dist30, {Literal('A'), Copy(3, 1)})},
         true},
        // The code-length code.
        {"code-length code incomplete: 15 left out",
         {WithCodeLengthCode(Dynamic(SmallLitLen(), complete2, {Literal('A'), Copy(3, 1)}),
                             CodeLengthCode({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}))},
         false},
        {"code-length code incomplete: three codes of 2 bits",
         {WithCodeLengthCode(Dynamic(SmallLitLen(), complete2, {Literal('A'), Copy(3, 1)}),
                             CodeLengthCode({0, 1, 2}, 2))},
         false},
        {"code-length code over-subscribed",
         {WithCodeLengthCode(Dynamic(SmallLitLen(), complete2, {Literal('A'), Copy(3, 1)}),
                             CodeLengthCode({0, 1, 2}, 1))},
         false},
        {"a repeat of the previous length with none before",
         {WithLengthSymbols(Dynamic(SmallLitLen(), complete2, {Literal('A')}), repeatFirst)},
         false},
        {"a repeat past the last length",
         {WithLengthSymbols(Dynamic(SmallLitLen(), complete2, {Literal('A')}),
                            lengthsThen({{1}, {16, 0}}))},
         false},
        {"a run of zeros past the last length",
         {WithLengthSymbols(Dynamic(SmallLitLen(), complete2, {Literal('A')}),
                            lengthsThen({{18, 0}}))},
         false},
        // Fixed codes, distances, stored blocks.
        {"fixed codes, sound", {Fixed({Literal('A'), Literal('B'), Copy(5, 2)})}, true},
        {"length 258 as code 284 with all its extra bits set (zlib allows it)",
         {Fixed({Literal('A'), {DeflateOp::copy, 258, 1, 0, 0, 284}})},
         true},
        {"fixed code 286", {Fixed({Literal('A'), {DeflateOp::rawLitLen, 286}})}, false},
        {"fixed code 287", {Fixed({Literal('A'), {DeflateOp::rawLitLen, 287}})}, false},
        {"fixed distance code 30",
         {Fixed({Literal('A'), length3, {DeflateOp::rawDist, 30}})},
         false},
        {"fixed distance code 31",
         {Fixed({Literal('A'), length3, {DeflateOp::rawDist, 31}})},
         false},
        {"a distance one past the start", {Fixed({Literal('A'), Copy(3, 2)})}, false},
        {"a copy before anything was written", {Fixed({Copy(3, 1)})}, false},
        {"a distance past the start, dynamic codes",
         {Dynamic(SmallLitLen(), complete2, {Literal('A'), Copy(3, 2)})},
         false},
        {"stored block, sound", {Stored({'a', 'b', 'c'})}, true},
        {"stored block, lengths that disagree", {Stored({'a', 'b', 'c'}, 0x1234)}, false},
        {"empty stored block, lengths that disagree", {Stored({}, 0)}, false},
        {"reserved block type",
         {[] {
           DeflateBlock block;
           block.type = DeflateBlock::reserved;
           return block;
         }()},
         false},
        {"no final block",
         {[] {
           DeflateBlock block = Fixed({Literal('A')});
           // With the final bit clear, a reader looks for another block header in what are really
           // the padding and the checksum.
           block.final = false;
           return block;
         }()},
         false},
        {"an incomplete code in the second block",
         {[] {
            // The first block is sound and yields 1 + 10 = 11 bytes. A reader must get through it
            // and check the codes of the second block as well, where a single 2-bit distance code
            // fills only 1/4.
            DeflateBlock first = Fixed({Literal('A'), Copy(10, 1)});
            first.final = false;
            return first;
          }(),
          Dynamic(SmallLitLen(), Lengths(1, {{0, 2}}), {Literal('A'), Copy(3, 5)})},
         false},
    };
  }();
  return streams;
}

}  // namespace package_testing
