// The package check's stream test gives InflateStream's answer for a stream inside one chunk and
// one spanning several, with the usual header and with one the fast check leaves to zlib: an
// intact stream passes, a damaged checksum, a wrong recorded size or a cut stream fails, and a
// directory that understates the packed size does not matter, since the stream's own end decides.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "PackageBytes.h"
#include "fuzz/ZlibStreams.h"
#include "package/PackageFormat.h"
#include "package/StreamCheck.h"
#include "platform/testing/TestFiles.h"

namespace {

using package_testing::Bytes;
using package_testing::Deflate;
using testing_support::SampleBytes;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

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

void CheckRows(const Bytes& data, const Bytes& intactStream, const std::string& size) {
  ScratchFolder scratch;
  std::vector<uint8_t> in(kChunkSize), out(kChunkSize);
  for (const Row& row : Rows()) {
    Bytes stream = intactStream;
    uint32_t packed = static_cast<uint32_t>(stream.size());
    uint32_t unpacked = static_cast<uint32_t>(data.size());
    row.damage(stream, packed, unpacked);
    // Something in front of the stream, as the updater image is, and nothing after it.
    Bytes file = SampleBytes(100, 7);
    file.insert(file.end(), stream.begin(), stream.end());
    WriteWholeFile(scratch / "package", file);
    platform::File package;
    ASSERT_TRUE(package.Open(scratch / "package", platform::open_flags::modeRead));
    StreamChecker checker(in.data(), out.data());
    EXPECT_EQ(checker.Check(package, 100, packed, unpacked), row.passes)
        << row.name << ", " << size;
  }
}

TEST(StreamCheck, SmallEntriesAreJudgedAsInflateStreamJudgesThem) {
  const Bytes data = SampleBytes(300000, 1);
  CheckRows(data, Deflate(data), "300,000 bytes");
  CheckRows(data, hostile::DeflateWith(data, 9, /*windowBits=*/9, Z_DEFAULT_STRATEGY),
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

}  // namespace
