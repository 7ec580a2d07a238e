// The package check's stream tests give InflateStream's answer for a stream inside one chunk and
// one spanning several, with the usual header and with one the fast inflaters leave to zlib: an
// intact stream passes, a damaged checksum, a wrong recorded size or a cut stream fails, and a
// directory that understates the packed size does not matter, since the stream's own end decides.
// Many streams at once, on the two lanes, get the same answers as one at a time, and a read error
// on the way reaches the caller.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package/PackageFormat.h"
#include "package/check/ParallelStreamCheck.h"
#include "package/check/StreamFeed.h"
#include "package/testing/PackageBytes.h"
#include "package/testing/ZlibStreams.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using package_testing::Bytes;
using package_testing::Deflate;
using testing_support::SampleBytes;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

// The whole check of one stream, as Verify makes it: the fast inflaters, then InflateStream for
// what they leave.
bool Judge(platform::File& package, const StreamSpan& stream) {
  std::vector<uint8_t> in(package_format::kChunkSize), out(package_format::kChunkSize);
  return FindStreamsToCheckExactly(package, {stream}).empty() ||
         CheckStreamExactly(package, stream.dataOffset, stream.packedSize, stream.unpackedSize,
                            in.data(), out.data());
}

struct Row {
  std::string name;
  bool passes;
  // Changes the stream (as stored) and the sizes the directory records.
  void (*damage)(Bytes& stream, uint32_t& packedSize, uint32_t& unpackedSize);
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"intact", true, [](Bytes&, uint32_t&, uint32_t&) {}},
      {"packed size understated", true, [](Bytes&, uint32_t& packed, uint32_t&) { packed /= 2; }},
      {"checksum damaged", false, [](Bytes& s, uint32_t&, uint32_t&) { s.back() ^= 1; }},
      {"unpacked size one too large", false, [](Bytes&, uint32_t&, uint32_t& u) { ++u; }},
      {"unpacked size one too small", false, [](Bytes&, uint32_t&, uint32_t& u) { --u; }},
      {"stream cut short", false,
       [](Bytes& s, uint32_t& packed, uint32_t&) {
         s.erase(s.end() - 3, s.end());
         packed = static_cast<uint32_t>(s.size());
       }},
      {"data damaged", false, [](Bytes& s, uint32_t&, uint32_t&) { s[s.size() / 2] ^= 0x55; }},
  };
  return rows;
}

// Each row's stream with something in front of it, as the updater image is, and nothing after.
struct Laid {
  Bytes file;
  StreamSpan span;
};
Laid LayOut(const Row& row, const Bytes& data, const Bytes& intactStream) {
  Bytes stream = intactStream;
  uint32_t packed = static_cast<uint32_t>(stream.size());
  uint32_t unpacked = static_cast<uint32_t>(data.size());
  row.damage(stream, packed, unpacked);
  Bytes file = SampleBytes(100, 7);
  file.insert(file.end(), stream.begin(), stream.end());
  return {file, {100, packed, unpacked}};
}

void CheckRows(const Bytes& data, const Bytes& intactStream, const std::string& size) {
  ScratchFolder scratch;
  for (const Row& row : Rows()) {
    const Laid laid = LayOut(row, data, intactStream);
    WriteWholeFile(scratch / "package", laid.file);
    platform::File package;
    ASSERT_TRUE(package.Open(scratch / "package", platform::open_flags::modeRead));
    EXPECT_EQ(Judge(package, laid.span), row.passes) << row.name << ", " << size;
  }
}

TEST(StreamCheck, SmallEntriesAreJudgedAsInflateStreamJudgesThem) {
  const Bytes data = SampleBytes(300000, 1);
  CheckRows(data, Deflate(data), "300,000 bytes");
  CheckRows(data, package_testing::DeflateWith(data, 9, /*windowBits=*/9, Z_DEFAULT_STRATEGY),
            "300,000 bytes, 512-byte window");
}

TEST(StreamCheck, LargeEntriesAreJudgedAsInflateStreamJudgesThem) {
  // Half text-like, half noise, so the stream spans several chunks either way.
  Bytes data(std::size_t{9} << 20);
  for (std::size_t i = 0; i < data.size() / 2; ++i)
    data[i] = static_cast<uint8_t>("abcab\n"[i % 6]);
  const Bytes noise = SampleBytes(data.size() / 2, 2);
  std::copy(noise.begin(), noise.end(),
            data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
  CheckRows(data, Deflate(data), "9 MiB");
}

// Streams of every kind of malformed deflate data, as crafted by hand, each on its own and
// behind 2.5 MiB of sound blocks (so that it starts chunks into the stream): the check gives
// zlib's verdict, and what the lanes accept, zlib accepts.
TEST(StreamCheck, CraftedBlocksAreJudgedAsZlibJudgesThem) {
  ScratchFolder scratch;
  std::vector<package_testing::DeflateBlock> prefix;
  const Bytes bulk = SampleBytes(std::size_t{5} << 19, 3);
  for (std::size_t at = 0; at < bulk.size(); at += 65535) {
    package_testing::DeflateBlock stored;
    stored.type = package_testing::DeflateBlock::stored;
    stored.final = false;
    stored.storedBytes.assign(
        bulk.begin() + static_cast<std::ptrdiff_t>(at),
        bulk.begin() + static_cast<std::ptrdiff_t>(std::min(bulk.size(), at + 65535)));
    prefix.push_back(stored);
  }
  package_testing::DeflateBlock fixed;
  fixed.type = package_testing::DeflateBlock::fixed;
  fixed.final = false;
  for (int i = 0; i < 3000; ++i) {
    fixed.ops.push_back({package_testing::DeflateOp::literal, uint32_t(i * 7)});
    fixed.ops.push_back({package_testing::DeflateOp::copy, uint32_t(3 + i % 200), uint32_t(1 + i)});
  }
  prefix.push_back(fixed);

  for (const package_testing::CraftedStream& crafted : package_testing::CraftedStreams()) {
    for (const bool behind : {false, true}) {
      std::vector<package_testing::DeflateBlock> blocks =
          behind ? prefix : std::vector<package_testing::DeflateBlock>{};
      blocks.insert(blocks.end(), crafted.blocks.begin(), crafted.blocks.end());
      Bytes inflated;
      const Bytes stream = package_testing::WriteZlibStream(blocks, &inflated);
      Bytes file = SampleBytes(100, 7);
      file.insert(file.end(), stream.begin(), stream.end());
      WriteWholeFile(scratch / "package", file);
      platform::File package;
      ASSERT_TRUE(package.Open(scratch / "package", platform::open_flags::modeRead));
      const StreamSpan span = {100, uint32_t(stream.size()), uint32_t(inflated.size())};
      const std::string name = std::string(crafted.name) + (behind ? ", behind 2.5 MiB" : "");
      std::vector<uint8_t> in(package_format::kChunkSize), out(package_format::kChunkSize);
      const bool zlib = CheckStreamExactly(package, span.dataOffset, span.packedSize,
                                           span.unpackedSize, in.data(), out.data());
      // Behind other blocks a copy from before the block's start has bytes to copy.
      if (!behind) {
        EXPECT_EQ(zlib, crafted.zlibAccepts) << name << ": zlib's verdict";
      }
      const bool lanesAccept = FindStreamsToCheckExactly(package, {span}).empty();
      if (lanesAccept) {
        EXPECT_TRUE(zlib) << name << ": accepted by the lanes, refused by zlib";
      }
      EXPECT_EQ(Judge(package, span), zlib) << name;
    }
  }
}

// The lanes hand a feed whole chunks, but a block header, the zlib header or the trailer may
// lie across the end of one: fed in pieces of any size, a stream gets the verdict it gets whole.
TEST(StreamCheck, PiecesOfAnySizeGiveTheVerdictOfTheWholeStream) {
  struct Case {
    std::string name;
    Bytes stream;
    uint32_t unpackedSize;
    bool accepted;
  };
  std::vector<Case> cases;
  const Bytes data = SampleBytes(200000, 4);
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
    const Bytes stream = package_testing::DeflateWith(data, 9, 15, strategy);
    cases.push_back({"zlib, strategy " + std::to_string(strategy), stream, 200000, true});
    cases.push_back(
        {"zlib, strategy " + std::to_string(strategy) + ", one byte short", stream, 199999, false});
  }
  for (const package_testing::CraftedStream& crafted : package_testing::CraftedStreams()) {
    Bytes inflated;
    const Bytes stream = package_testing::WriteZlibStream(crafted.blocks, &inflated);
    // What the feed leaves undecided, zlib decides: only its acceptance is compared.
    cases.push_back({crafted.name, stream, uint32_t(inflated.size()), false});
  }
  std::vector<uint8_t> out(package_format::kChunkSize);
  StreamFeed feed(out.data());
  auto judge = [&](const Case& c, std::size_t piece) {
    feed.Begin(c.unpackedSize);
    for (std::size_t at = 0; at < c.stream.size(); at += piece) {
      if (!feed.Feed(c.stream.data() + at, std::min(piece, c.stream.size() - at))) break;
    }
    return feed.Accepted();
  };
  for (const Case& c : cases) {
    const bool whole = judge(c, c.stream.size());
    if (c.accepted) {
      EXPECT_TRUE(whole) << c.name << ": a sound stream is left to zlib";
    }
    for (const std::size_t piece : {1, 2, 3, 5, 7, 64, 1000}) {
      EXPECT_EQ(judge(c, piece), whole) << c.name << ", pieces of " << piece << " bytes";
    }
  }
}

// Every row of both sizes in one package, several times over in a shuffled order, so that the
// two lanes take streams of every kind and size side by side.
class ManyStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes small = SampleBytes(300000, 1), large = SampleBytes(std::size_t{3} << 20, 2);
    const Bytes smallStream = Deflate(small), largeStream = Deflate(large);
    Bytes file = SampleBytes(100, 7);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t r = 0; r < Rows().size(); ++r) {
        const Row& row = Rows()[(r * 5 + static_cast<std::size_t>(round)) % Rows().size()];
        const bool big = (r + static_cast<std::size_t>(round)) % 2 == 0;
        Laid laid = LayOut(row, big ? large : small, big ? largeStream : smallStream);
        laid.span.dataOffset = static_cast<uint32_t>(file.size());
        file.insert(file.end(), laid.file.begin() + 100, laid.file.end());
        streams_.push_back(laid.span);
        passes_.push_back(row.passes);
        names_.push_back(row.name + (big ? ", 3 MiB" : ", 300,000 bytes"));
      }
    }
    WriteWholeFile(scratch_ / "package", file);
  }

  ScratchFolder scratch_;
  std::vector<StreamSpan> streams_;
  std::vector<bool> passes_;
  std::vector<std::string> names_;
};

TEST_F(ManyStreams, OneOrTwoLanesGiveTheAnswersOfOneStreamAtATime) {
  for (const int lanes : {2, 1}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    platform::File package;
    ASSERT_TRUE(package.Open(scratch_ / "package", platform::open_flags::modeRead));
    const std::vector<std::size_t> refused = FindStreamsToCheckExactly(package, streams_, lanes);
    std::vector<uint8_t> in(package_format::kChunkSize), out(package_format::kChunkSize);
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      const bool left = std::find(refused.begin(), refused.end(), i) != refused.end();
      const StreamSpan& s = streams_[i];
      const bool judged = !left || CheckStreamExactly(package, s.dataOffset, s.packedSize,
                                                      s.unpackedSize, in.data(), out.data());
      EXPECT_EQ(judged, passes_[i]) << "stream " << i << ": " << names_[i];
      // The fast inflaters take every intact stream whose bytes the directory gives in full.
      if (names_[i].starts_with("intact")) {
        EXPECT_FALSE(left) << "stream " << i << ": " << names_[i];
      }
    }
  }
}

TEST_F(ManyStreams, AReadErrorReachesTheCallerAtTheSameReadEveryTime) {
  int failed = 0;
  for (int n = 1; n < 1000; n += 4) {
    std::string where[2];
    bool fired = false;
    for (std::string& at : where) {
      testing_support::FaultInjectionFileSystem disk;
      platform::File package(disk);
      ASSERT_TRUE(package.Open(scratch_ / "package", platform::open_flags::modeRead));
      disk.Plan({.failAt = n, .calls = testing_support::fault_calls::kRead});
      bool thrown = false;
      try {
        FindStreamsToCheckExactly(package, streams_);
      } catch (const platform::FileError&) {
        thrown = true;
      }
      fired = disk.Fired();
      EXPECT_EQ(thrown, fired) << "read " << n;
      at = disk.FirstFailure() + " after " + std::to_string(disk.bytesRead) + " bytes";
    }
    if (!fired) break;
    ++failed;
    EXPECT_EQ(where[0], where[1]) << "read " << n << " failed at another point in a second run";
  }
  EXPECT_GT(failed, 3) << "the countdown should reach reads of many streams";
}

}  // namespace
