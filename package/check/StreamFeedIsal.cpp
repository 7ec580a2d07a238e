// The stream feed on the ISA-L inflater, about twice zlib's rate on our packages.
//
// ISA-L accepts block headers that zlib refuses (codes that leave part of their code space
// unused), so it never reads a header unchecked here: the feed stops at every block boundary,
// checks the next header by zlib's rules itself, and hands ISA-L that one block alone, marked as
// the last, so that ISA-L stops behind it. The blocks are inflated as raw deflate data, each
// with the last 32 KiB of what came before as its dictionary; the zlib header and the Adler-32
// trailer are read here. Only streams with the usual header (deflate, 32 KiB window, no preset
// dictionary) are judged at all; any other is left to zlib at once, and so is every header that
// zlib would accept only as an exception (a code of a single 1-bit symbol, a distance code of no
// symbols), which zlib's own deflate never writes.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "package/PackageFormat.h"
#include "package/check/StreamFeed.h"

namespace {

constexpr uint32_t kWindowSize = 32768;
// The longest dynamic block header is well under 1 KiB; input is gathered up to this much while a
// header lies across the end of what was fed.
constexpr std::size_t kGatherLimit = 4096;

// 0x78: deflate with a 32 KiB window. The second byte must carry no dictionary flag and make
// the pair a multiple of 31.
bool IsUsualHeader(uint8_t first, uint8_t second) {
  return first == 0x78 && (second & 0x20) == 0 && ((first << 8) | second) % 31 == 0;
}

// Reads bits, least significant first, from a bit buffer and then from bytes, without taking
// them from either.
class BitPeek {
 public:
  BitPeek(uint64_t bits, int count, const uint8_t* bytes, std::size_t size)
      : bits_(bits), count_(count), bytes_(bytes), size_(size) {}
  // False when the bits run out first.
  bool Get(int n, uint32_t& value) {
    while (count_ < n) {
      if (at_ == size_) return false;
      bits_ |= uint64_t{bytes_[at_++]} << count_;
      count_ += 8;
    }
    value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return true;
  }

 private:
  uint64_t bits_;
  int count_;
  const uint8_t* bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
};

enum class Header { valid, invalid, needMore };

// True when `lengths` (0..15 each) make a complete prefix code: every bit string is the start of
// exactly one code. An incomplete code, an over-subscribed one and one of no codes are not.
bool IsCompleteCode(const uint8_t* lengths, std::size_t count) {
  uint32_t used = 0;  // in units of 2^-15 of the code space
  for (std::size_t i = 0; i < count; ++i) {
    if (lengths[i] != 0) used += uint32_t{1} << (15 - lengths[i]);
  }
  return used == (uint32_t{1} << 15);
}

// Decodes one symbol of the canonical code of `lengths` (symbols 0..18, up to 7 bits), bit by
// bit; the code is complete, so every bit string leads to a symbol.
bool DecodeSymbol(BitPeek& in, const std::array<uint8_t, 19>& lengths, uint32_t& symbol) {
  uint32_t code = 0;
  uint32_t first = 0;  // the first code of the current length
  for (uint8_t length = 1; length <= 7; ++length) {
    uint32_t bit;
    if (!in.Get(1, bit)) return false;
    code = code << 1 | bit;
    uint32_t count = 0;
    for (uint8_t l : lengths)
      count += l == length;
    if (code - first < count) {
      uint32_t skip = code - first;
      for (uint32_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] == length && skip-- == 0) {
          symbol = s;
          return true;
        }
      }
    }
    first = (first + count) << 1;
  }
  return false;  // not reached for a complete code
}

// Checks the header of the block at the front of `in` by zlib's rules, and more strictly: every
// code must be complete. `type` and `final` receive the block's type and last-block bit.
Header CheckBlockHeader(BitPeek in, uint32_t& type, bool& final) {
  uint32_t bit;
  if (!in.Get(1, bit) || !in.Get(2, type)) return Header::needMore;
  final = bit != 0;
  if (type == 0 || type == 1) return Header::valid;  // ISA-L refuses what zlib refuses here
  if (type == 3) return Header::invalid;
  uint32_t hlit, hdist, hclen;
  if (!in.Get(5, hlit) || !in.Get(5, hdist) || !in.Get(4, hclen)) return Header::needMore;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > 286 || hdist > 30) return Header::invalid;
  static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<uint8_t, 19> codeLengths{};
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t length;
    if (!in.Get(3, length)) return Header::needMore;
    codeLengths[kOrder[i]] = static_cast<uint8_t>(length);
  }
  if (!IsCompleteCode(codeLengths.data(), codeLengths.size())) return Header::invalid;
  std::array<uint8_t, 286 + 30> lengths{};
  for (uint32_t n = 0; n < hlit + hdist;) {
    uint32_t symbol;
    if (!DecodeSymbol(in, codeLengths, symbol)) return Header::needMore;
    if (symbol < 16) {
      lengths[n++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (n == 0) return Header::invalid;
      value = lengths[n - 1];
      if (!in.Get(2, repeat)) return Header::needMore;
      repeat += 3;
    } else if (symbol == 17) {
      if (!in.Get(3, repeat)) return Header::needMore;
      repeat += 3;
    } else {
      if (!in.Get(7, repeat)) return Header::needMore;
      repeat += 11;
    }
    if (n + repeat > hlit + hdist) return Header::invalid;
    std::fill_n(lengths.begin() + n, repeat, value);
    n += repeat;
  }
  if (lengths[256] == 0) return Header::invalid;  // no end of block
  if (!IsCompleteCode(lengths.data(), hlit) || !IsCompleteCode(lengths.data() + hlit, hdist)) {
    return Header::invalid;
  }
  return Header::valid;
}

}  // namespace

struct StreamFeed::State {
  enum class Stage { zlibHeader, blockHeader, block, trailer, accepted, refused };

  // Takes `size` bytes of input. False once the feed wants no more.
  bool Take(const uint8_t* data, std::size_t size);
  // Sets the stage to `refused`; false.
  bool Refuse() {
    stage = Stage::refused;
    return false;
  }
  // Keeps what is left of the input until more comes.
  bool Gather(const uint8_t* data, std::size_t size) {
    gathered.assign(data, data + size);
    return true;
  }
  // Takes whole bytes from the bit buffer, then from the input.
  bool TakeBytes(const uint8_t*& data, std::size_t& size, uint8_t* out, std::size_t count);
  // Runs ISA-L on the current block; false when the block was refused.
  bool Inflate();
  // Keeps the last kWindowSize bytes of what was inflated so far, `data` being the latest.
  void Remember(const uint8_t* data, std::size_t size);
  // Copies the window out of the output buffer, before the buffer is written again.
  void Settle();

  uint8_t* outBuffer = nullptr;
  inflate_state inflater;  // tens of KiB, so the State lives on the heap
  Stage stage = Stage::zlibHeader;
  uint32_t unpackedSize = 0;
  uint64_t written = 0;
  uint32_t adler = 1;
  bool lastBlock = false;
  // Between blocks: the bits not yet taken, in front of the input.
  uint64_t bits = 0;
  int bitCount = 0;
  // Input kept while a header or the trailer lies across the end of what was fed.
  std::vector<uint8_t> gathered;
  // The last kWindowSize bytes inflated, the next block's dictionary: at `windowAt`, which is
  // either `window` or, most often, the end of the output buffer (a block's end usually comes
  // with more than a window's worth of output, which then need not be copied twice).
  std::array<uint8_t, kWindowSize> window;
  const uint8_t* windowAt = window.data();
  uint32_t windowSize = 0;
};

void StreamFeed::State::Remember(const uint8_t* data, std::size_t size) {
  if (size >= kWindowSize) {
    windowAt = data + size - kWindowSize;
    windowSize = kWindowSize;
    return;
  }
  Settle();
  const std::size_t keep = std::min<std::size_t>(windowSize, kWindowSize - size);
  std::memmove(window.data(), window.data() + windowSize - keep, keep);
  std::memcpy(window.data() + keep, data, size);
  windowSize = static_cast<uint32_t>(keep + size);
}

void StreamFeed::State::Settle() {
  if (windowAt == window.data()) return;
  std::memcpy(window.data(), windowAt, windowSize);
  windowAt = window.data();
}

bool StreamFeed::State::TakeBytes(const uint8_t*& data, std::size_t& size, uint8_t* out,
                                  std::size_t count) {
  if (static_cast<std::size_t>(bitCount) / 8 + size < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (bitCount >= 8) {
      out[i] = static_cast<uint8_t>(bits);
      bits >>= 8;
      bitCount -= 8;
    } else {
      out[i] = *data++;
      --size;
    }
  }
  return true;
}

bool StreamFeed::State::Inflate() {
  inflate_state& z = inflater;
  for (;;) {
    Settle();
    z.next_out = outBuffer;
    z.avail_out = package_format::kChunkSize;
    const uint32_t offered = z.avail_in;
    const int result = isal_inflate(&z);
    const std::size_t produced = package_format::kChunkSize - z.avail_out;
    written += produced;
    if (written > unpackedSize || (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT)) {
      return Refuse();
    }
    adler = isal_adler32(adler, outBuffer, produced);
    Remember(outBuffer, produced);
    if (z.block_state == ISAL_BLOCK_FINISH) return true;
    // All input taken and room left over: nothing more comes out without the next piece.
    if (z.avail_in == 0 && z.avail_out != 0) return true;
    if (produced == 0 && z.avail_in == offered) return Refuse();  // stuck: leave it to zlib
  }
}

bool StreamFeed::State::Take(const uint8_t* data, std::size_t size) {
  for (;;) {
    switch (stage) {
      case Stage::zlibHeader: {
        uint8_t header[2];
        if (!TakeBytes(data, size, header, 2)) return Gather(data, size);
        if (!IsUsualHeader(header[0], header[1])) return Refuse();
        stage = Stage::blockHeader;
        break;
      }
      case Stage::blockHeader: {
        uint32_t type;
        const Header header =
            CheckBlockHeader(BitPeek(bits, bitCount, data, size), type, lastBlock);
        if (header == Header::needMore) return Gather(data, size);
        if (header == Header::invalid) return Refuse();
        // The block, marked as the last, to ISA-L: it stops at the block's end.
        if (bitCount == 0) {
          bits = *data++;
          --size;
          bitCount = 8;
        }
        inflate_state& z = inflater;
        isal_inflate_reset(&z);
        z.crc_flag = ISAL_DEFLATE;
        if (windowSize > 0 &&
            isal_inflate_set_dict(&z, const_cast<uint8_t*>(windowAt), windowSize) != COMP_OK) {
          return Refuse();
        }
        z.read_in = bits | 1;
        z.read_in_length = bitCount;
        bits = 0;
        bitCount = 0;
        z.next_in = const_cast<uint8_t*>(data);
        z.avail_in = static_cast<uint32_t>(size);
        stage = Stage::block;
        if (!Inflate()) return false;
        if (z.block_state != ISAL_BLOCK_FINISH) return true;  // wants the next piece
        break;
      }
      case Stage::block: {
        inflate_state& z = inflater;
        if (z.block_state != ISAL_BLOCK_FINISH) {
          z.next_in = const_cast<uint8_t*>(data);
          z.avail_in = static_cast<uint32_t>(size);
          if (!Inflate()) return false;
          if (z.block_state != ISAL_BLOCK_FINISH) return true;
        }
        // What ISA-L read past the block's end is handed back: bits, then the rest of the input.
        bitCount = z.read_in_length;
        bits = bitCount < 64 ? z.read_in & ((uint64_t{1} << bitCount) - 1) : z.read_in;
        data = z.next_in;
        size = z.avail_in;
        stage = lastBlock ? Stage::trailer : Stage::blockHeader;
        if (lastBlock) {
          // The trailer starts at the next whole byte.
          bits >>= bitCount % 8;
          bitCount -= bitCount % 8;
        }
        break;
      }
      case Stage::trailer: {
        uint8_t trailer[4];
        if (!TakeBytes(data, size, trailer, 4)) return Gather(data, size);
        const uint32_t expected = uint32_t{trailer[0]} << 24 | uint32_t{trailer[1]} << 16 |
                                  uint32_t{trailer[2]} << 8 | trailer[3];
        stage = expected == adler && written == unpackedSize ? Stage::accepted : Stage::refused;
        return false;
      }
      case Stage::accepted:
      case Stage::refused:
        return false;
    }
  }
}

StreamFeed::StreamFeed(uint8_t* outBuffer) : state_(new State) {
  state_->outBuffer = outBuffer;
  state_->gathered.reserve(kGatherLimit);
  isal_inflate_init(&state_->inflater);
}

StreamFeed::~StreamFeed() = default;

void StreamFeed::Begin(uint32_t unpackedSize) {
  State& s = *state_;
  s.stage = State::Stage::zlibHeader;
  s.unpackedSize = unpackedSize;
  s.written = 0;
  s.adler = 1;
  s.lastBlock = false;
  s.bits = 0;
  s.bitCount = 0;
  s.gathered.clear();
  s.windowAt = s.window.data();
  s.windowSize = 0;
}

bool StreamFeed::Feed(const uint8_t* data, std::size_t size) {
  State& s = *state_;
  if (s.stage == State::Stage::accepted || s.stage == State::Stage::refused) return false;
  if (size == 0) return true;
  // A header or the trailer that lay across the end of the last piece: gather enough of this one
  // behind it to read it whole, then go on with the rest of this piece.
  while (!s.gathered.empty()) {
    if (s.gathered.size() >= kGatherLimit) return s.Refuse();
    const std::size_t take = std::min(size, kGatherLimit - s.gathered.size());
    std::vector<uint8_t> piece = std::move(s.gathered);
    s.gathered.clear();
    piece.insert(piece.end(), data, data + take);
    data += take;
    size -= take;
    // The gathered bytes are input like any other; ISA-L may stop inside them and go on below.
    if (!s.Take(piece.data(), piece.size())) return false;
    if (s.stage == State::Stage::block && s.inflater.avail_in != 0) return s.Refuse();
    if (size == 0) return true;
  }
  return s.Take(data, size);
}

bool StreamFeed::Accepted() const {
  return state_->stage == State::Stage::accepted;
}
