// The fixture of the tests of inflating one stream: the stream written to a scratch file and
// inflated from its start into memory, with the percentages it reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "package/InflateStream.h"
#include "package/PackageFormat.h"
#include "platform/File.h"
#include "platform/testing/TestFiles.h"

namespace inflate_testing {

using testing_support::Bytes;

class MemoryOutput final : public package::EntryOutput {
 public:
  void Write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    written.insert(written.end(), bytes, bytes + size);
  }
  bool Commit() override { return true; }
  Bytes written;
};

class InflateStreamTest : public ::testing::Test {
 protected:
  // Inflates what `file` holds from its start, expecting `unpackedSize` bytes.
  package::InflateOutcome Inflate(const Bytes& file, uint32_t unpackedSize) {
    testing_support::WriteWholeFile(scratch_ / "stream", file);
    platform::File in;
    EXPECT_TRUE(in.Open(scratch_ / "stream", platform::open_flags::modeRead));
    output_.written.clear();
    percents_.clear();
    return package::InflateStream(in, 0, static_cast<uint32_t>(file.size()), unpackedSize,
                                  inBuffer_.get(), outBuffer_.get(), output_,
                                  [this](uint32_t percent) { percents_.push_back(percent); });
  }

  testing_support::ScratchFolder scratch_;
  std::unique_ptr<uint8_t[]> inBuffer_ = std::make_unique<uint8_t[]>(package_format::kChunkSize);
  std::unique_ptr<uint8_t[]> outBuffer_ = std::make_unique<uint8_t[]>(package_format::kChunkSize);
  MemoryOutput output_;
  std::vector<uint32_t> percents_;
};

}  // namespace inflate_testing
