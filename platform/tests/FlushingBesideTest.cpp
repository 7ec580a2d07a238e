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

// A file added with its open handle is flushed through that handle, never opened again by name,
// and its handle let go once flushed; a flush that fails through one is thrown by Finish as by
// name, and nothing after it is flushed.
TEST(FlushingBeside, AFileAddedOpenIsFlushedThroughItsOwnHandle) {
  testing_support::MemoryFileSystem memory;
  testing_support::RecordingFileSystem recording(memory);
  recording.failFlushOf = "/c";
  FlushingBesideFileSystem files(recording);
  std::unique_ptr<FlushBatch> batch = files.StartFlushBatch();
  for (const char* path : {"/a", "/b", "/c", "/d"}) {
    File file(files);
    ASSERT_TRUE(file.Open(path, open_flags::modeCreate | open_flags::modeWrite));
    file.Write("bytes", 5);
    batch->AddOpen(file.TakeHandle(), path);
    EXPECT_FALSE(file.IsOpen());
  }
  recording.TakeFlags();  // the creates
  try {
    batch->Finish();
    ADD_FAILURE() << "the failed flush went unreported";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), "/c");
  }
  EXPECT_EQ(recording.Starting("flush "),
            (std::vector<std::string>{"flush /a", "flush /b", "flush /c"}));
  EXPECT_TRUE(recording.TakeFlags().empty()) << "a file was opened again by name";
  for (const char* path : {"/a", "/b", "/c", "/d"}) {
    File file(files);
    EXPECT_TRUE(file.Open(path, open_flags::modeWrite | open_flags::shareExclusive))
        << path << " is still held by the batch";
  }
}

}  // namespace
}  // namespace platform
