// The flush batch that flushes each file on a thread of its own as it is added (the Windows
// build's): a flush that fails is reported by Finish, and no file is flushed after it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/RecordingFileSystem.h"
#include "platform/tests/FlushingBesideFileSystem.h"

namespace platform {
namespace {

using platform_tests::FlushingBesideFileSystem;

TEST(FlushingBeside, AFlushThatFailsIsThrownByFinishAndTheRestIsLeft) {
  testing_support::MemoryFileSystem memory;
  testing_support::RecordingFileSystem recording(memory);
  recording.failFlushOf = "/b";
  FlushingBesideFileSystem files(recording);
  for (const char* path : {"/a", "/b", "/c"})
    memory.WriteWholeFile(path, std::string("bytes"));
  std::unique_ptr<FlushBatch> batch = files.StartFlushBatch();
  for (const char* path : {"/a", "/b", "/c"})
    batch->Add(path);
  try {
    batch->Finish();
    ADD_FAILURE() << "the failed flush went unreported";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), "/b");
  }
  EXPECT_EQ(recording.Starting("flush "), (std::vector<std::string>{"flush /a", "flush /b"}))
      << "nothing is flushed after the failure";
}

}  // namespace
}  // namespace platform
