// The serialized file system with the flush batch of the Windows build, which flushes each file on
// a thread of its own as it is added: held to the file contract, and its batch tested on its own.
#pragma once

#include <memory>

#include "platform/File.h"
#include "platform/testing/SerializedFileSystem.h"

namespace platform_tests {

class FlushingBesideFileSystem final : public testing_support::SerializedFileSystem {
 public:
  using SerializedFileSystem::SerializedFileSystem;
  std::unique_ptr<platform::FlushBatch> StartFlushBatch() override {
    return platform::StartFlushingBeside(*this);
  }
};

}  // namespace platform_tests
