// Inflating one stream, which is also the update's check of it: each way a stream can go wrong
// has its own outcome, and the output never receives more than the recorded size.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "InflateStreamFixture.h"
#include "package/InflateStream.h"
#include "package/PackageFormat.h"
#include "package/testing/PackageBytes.h"
#include "package/testing/ZlibStreams.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace package_testing;
using inflate_testing::InflateStreamTest;
using testing_support::SampleBytes;

// The data is three output buffers and 17 bytes long, so it cannot be written in one piece. The
// file ends with the stream's own last byte, so running out of file there must not count as
// truncation.
TEST_F(InflateStreamTest, StreamEndingExactlyAtTheEndOfTheFileIsComplete) {
  const Bytes data = SampleBytes(3 * package_format::kChunkSize + 17, 1);
  EXPECT_EQ(Inflate(Deflate(data, 6), data.size()), package::InflateOutcome::complete);
  EXPECT_EQ(output_.written, data);
}

TEST_F(InflateStreamTest, BytesAfterTheStreamAreIgnored) {
  const Bytes data = SampleBytes(1000, 2);
  Bytes file = Deflate(data);
  // The padding is longer than a whole chunk, and `Inflate` passes the padded file size as the
  // packed size, so only the stream's own end marker can stop the inflating.
  file.resize(file.size() + package_format::kChunkSize + 5, 0xAB);
  EXPECT_EQ(Inflate(file, data.size()), package::InflateOutcome::complete);
  EXPECT_EQ(output_.written, data);
}

// Each row spoils a good stream (or its expected size) in one way.
TEST_F(InflateStreamTest, EachKindOfDamageHasItsOutcome) {
  const Bytes data = SampleBytes(300'000, 3);
  const Bytes good = Deflate(data, 9);
  struct Case {
    const char* name;
    Bytes file;
    // The size `Inflate` is told to expect. The good stream holds 300,000 bytes, so 299,999 must
    // give tooLong and 300,001 tooShort.
    uint32_t unpackedSize;
    package::InflateOutcome expected;
  };
  Bytes badHeader = good;
  badHeader[0] = 0x00;
  Bytes badData = good;
  // Starts well past the two header bytes, so the header still passes and the fault shows up only
  // in the deflate data.
  for (std::size_t i = 100; i < 140; ++i)
    badData[i] ^= 0x5A;
  Bytes badChecksum = good;
  badChecksum[good.size() - 1] ^= 0x01;
  Bytes half(good.begin(), good.begin() + good.size() / 2);
  // A zlib stream ends in a four-byte Adler-32, so all the data is still there and only the
  // checksum is missing.
  Bytes noTrailer(good.begin(), good.end() - 4);
  Bytes withDictionary = good;
  // Header with the preset-dictionary flag set and its check bits made right again.
  const unsigned flags = (withDictionary[1] & 0xC0u) | 0x20u;
  // The two header bytes, read as a big-endian number, must be a multiple of 31. With 0x78 and
  // flags 0xE0 the sum is 30944, remainder 6, so 25 is added: 0x78F9 is 30969, or 999 * 31.
  withDictionary[1] =
      static_cast<uint8_t>(flags | (31 - (withDictionary[0] * 256u + flags) % 31) % 31);
  const Case cases[] = {
      {"bad zlib header", badHeader, 300'000, package::InflateOutcome::damaged},
      {"scrambled deflate data", badData, 300'000, package::InflateOutcome::damaged},
      {"wrong Adler-32", badChecksum, 300'000, package::InflateOutcome::damaged},
      {"stream cut in half by the end of the file", half, 300'000,
       package::InflateOutcome::truncated},
      {"stream without its checksum", noTrailer, 300'000, package::InflateOutcome::truncated},
      {"empty file", {}, 300'000, package::InflateOutcome::truncated},
      {"stream asks for a preset dictionary", withDictionary, 300'000,
       package::InflateOutcome::damaged},
      {"one byte more than recorded", good, 299'999, package::InflateOutcome::tooLong},
      {"all bytes more than recorded", good, 0, package::InflateOutcome::tooLong},
      {"one byte less than recorded", good, 300'001, package::InflateOutcome::tooShort},
  };
  for (const Case& c : cases) {
    // The second `Inflate` runs only when the expectation fails, to name the outcome. It clears
    // and refills `output_`, so the size check below holds either way.
    EXPECT_EQ(Inflate(c.file, c.unpackedSize), c.expected)
        << c.name << ": got \"" << Describe(Inflate(c.file, c.unpackedSize)) << '"';
    EXPECT_LE(output_.written.size(), c.unpackedSize) << c.name << ": wrote past the record";
  }
}

TEST_F(InflateStreamTest, EmptyFileInflatesToNothing) {
  // Deflating nothing still yields a header and a checksum, unlike the empty file above, which is
  // truncated.
  EXPECT_EQ(Inflate(Deflate({}, 9), 0), package::InflateOutcome::complete);
  EXPECT_TRUE(output_.written.empty());
}

TEST_F(InflateStreamTest, ProgressIsSentPerStepButNotForTheStepThatEndsTheStream) {
  const Bytes small = SampleBytes(288'658, 4);
  EXPECT_EQ(Inflate(Deflate(small, 9), small.size()), package::InflateOutcome::complete);
  EXPECT_TRUE(percents_.empty()) << "a stream consumed by its first step reports nothing";

  const Bytes large = SampleBytes(5 * package_format::kChunkSize / 2, 5);
  // Level 0 stores the bytes unpacked, so the stream fills more than two input chunks and needs
  // several steps.
  EXPECT_EQ(Inflate(Deflate(large, 0), large.size()), package::InflateOutcome::complete);
  // Must stop the test on failure, since `back()` below needs a non-empty vector.
  ASSERT_GE(percents_.size(), 2u);
  for (std::size_t i = 1; i < percents_.size(); ++i) {
    EXPECT_LE(percents_[i - 1], percents_[i]) << "step " << i;
  }
  EXPECT_LT(percents_.back(), 100u);
}

}  // namespace
