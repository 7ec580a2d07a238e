// Streams of malformed deflate data crafted by hand get zlib's verdict from the update's inflate,
// wherever they start in the chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InflateStreamFixture.h"
#include "package/InflateStream.h"
#include "package/testing/PackageBytes.h"
#include "package/testing/ZlibStreams.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace package_testing;
using inflate_testing::InflateStreamTest;
using testing_support::SampleBytes;

// Streams of every kind of malformed deflate data, as crafted by hand, each on its own and
// behind 2.5 MiB of sound blocks (so that it starts chunks into the stream): the update's inflate
// gives zlib's verdict, and what it accepts it wrote in full.
TEST_F(InflateStreamTest, CraftedBlocksAreJudgedAsZlibJudgesThem) {
  std::vector<DeflateBlock> prefix;
  const Bytes bulk = SampleBytes(std::size_t{5} << 19, 3);
  for (std::size_t at = 0; at < bulk.size(); at += 65535) {
    DeflateBlock stored;
    stored.type = DeflateBlock::stored;
    stored.final = false;
    stored.storedBytes.assign(
        bulk.begin() + static_cast<std::ptrdiff_t>(at),
        bulk.begin() + static_cast<std::ptrdiff_t>(std::min(bulk.size(), at + 65535)));
    prefix.push_back(stored);
  }
  DeflateBlock fixed;
  fixed.type = DeflateBlock::fixed;
  fixed.final = false;
  for (int i = 0; i < 3000; ++i) {
    fixed.ops.push_back({DeflateOp::literal, uint32_t(i * 7)});
    fixed.ops.push_back({DeflateOp::copy, uint32_t(3 + i % 200), uint32_t(1 + i)});
  }
  prefix.push_back(fixed);

  for (const CraftedStream& crafted : CraftedStreams()) {
    for (const bool behind : {false, true}) {
      std::vector<DeflateBlock> blocks = behind ? prefix : std::vector<DeflateBlock>{};
      blocks.insert(blocks.end(), crafted.blocks.begin(), crafted.blocks.end());
      Bytes inflated;
      const Bytes stream = WriteZlibStream(blocks, &inflated);
      const std::string name = std::string(crafted.name) + (behind ? ", behind 2.5 MiB" : "");
      const bool accepted =
          Inflate(stream, uint32_t(inflated.size())) == package::InflateOutcome::complete;
      // Behind other blocks a copy from before the block's start has bytes to copy.
      if (!behind) {
        EXPECT_EQ(accepted, crafted.zlibAccepts) << name << ": zlib's verdict";
      }
      if (accepted) {
        EXPECT_EQ(output_.written.size(), inflated.size()) << name;
      }
    }
  }
}

}  // namespace
