// The contract every FileSystem meets. Run against the system's own, against the in-memory one,
// and against every test double (each over both, with its faults switched off), so that no
// substitute can drift from the real thing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/FileFailure.h"
#include "platform/FileSystemWrapper.h"
#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/RecordingFileSystem.h"
#include "platform/testing/SerializedFileSystem.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/WaitingPipe.h"
#include "platform/tests/FlushingBesideFileSystem.h"

namespace platform {
namespace {

using namespace open_flags;
using testing_support::Bytes;

// Runs one set of tests over many file systems. A Subject joins the file system under test with a
// folder and a second way to write and read files there; FileContract makes a new Subject for each
// test, acts through fs() and mostly sets up and checks through the Subject. WrappedSubject puts a
// test double over another Subject and works on the files beneath the double. The factories at the
// end of the file pair the doubles with the system's file system, the one in memory, or both. A
// separate test covers a failing flush in a batch that works on its own thread.
constexpr uint32_t kReadShared = modeRead | shareDenyNone;                  // 0x40
constexpr uint32_t kCreateShared = modeCreate | modeWrite | shareDenyNone;  // 0x1041
// Names no share mode. The sharing test expects it to shut out other writers just as the
// deny-write and exclusive modes do.
constexpr uint32_t kCreateAlone = modeCreate | modeWrite;                   // 0x1001
constexpr uint32_t kUpdate = modeReadWrite | shareDenyWrite;                // 0x22
constexpr uint32_t kProbeWrite = modeWrite | shareExclusive;                // 0x11

// The failure messages below give open modes as these hex numbers, so a changed flag has to stop
// the build here.
static_assert(kReadShared == 0x40 && kCreateShared == 0x1041 && kCreateAlone == 0x1001 &&
              kUpdate == 0x22 && kProbeWrite == 0x11);

// A file system under test with a fresh folder to work in, and a way to set up and look at files
// that does not go through the file system under test.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual FileSystem& fs() = 0;
  virtual const std::string& folder() = 0;
  virtual void Write(const std::string& path, const std::string& text) = 0;
  virtual Bytes Read(const std::string& path) = 0;
  // Names in the folder of things that exist but are no regular file: {what, path}.
  virtual std::vector<std::pair<std::string, std::string>> NotFiles() = 0;
  // Whether its files map into memory (see FileHandle::MapForReading).
  virtual bool MapsFiles() const = 0;
  // The free space it was told to tell, or nothing when it tells its volume's own, which falls as
  // files are written.
  virtual std::optional<uint64_t> ChosenFreeSpace() const = 0;
  // Takes the right to write the file or folder at `path` away; false where this file system
  // cannot refuse this process (in memory; root on POSIX; a folder on Windows).
  virtual bool MakeReadOnly(const std::string& path) = 0;
};

class SystemSubject final : public Subject {
 public:
  FileSystem& fs() override { return SystemFileSystem(); }
  const std::string& folder() override { return scratch_.path(); }
  void Write(const std::string& path, const std::string& text) override {
    testing_support::WriteWholeFile(path, text);
  }
  Bytes Read(const std::string& path) override { return testing_support::ReadWholeFile(path); }
  std::vector<std::pair<std::string, std::string>> NotFiles() override {
    pipe_ = std::make_unique<testing_support::WaitingPipe>(scratch_ / "pipe");
    return {{"a pipe nobody writes to", pipe_->path()},
            {"the null device", testing_support::NullDevicePath()}};
  }
  bool MapsFiles() const override { return true; }
  std::optional<uint64_t> ChosenFreeSpace() const override { return std::nullopt; }
  bool MakeReadOnly(const std::string& path) override {
    return testing_support::MakeReadOnly(path);
  }

 private:
  // Declared before the pipe, so that the pipe is destroyed first and the folder that holds it
  // afterwards.
  testing_support::ScratchFolder scratch_;
  std::unique_ptr<testing_support::WaitingPipe> pipe_;
};

class MemorySubject final : public Subject {
 public:
  // Past 32 bits, so that a figure cut to 32 bits on its way through a wrapper shows.
  static constexpr uint64_t kFreeSpace = uint64_t{5} << 32 | 12345;

  MemorySubject() {
    fs_.MakeFolders(folder_);
    fs_.SetFreeSpace(kFreeSpace);
  }
  FileSystem& fs() override { return fs_; }
  const std::string& folder() override { return folder_; }
  void Write(const std::string& path, const std::string& text) override {
    fs_.WriteWholeFile(path, text);
  }
  Bytes Read(const std::string& path) override { return fs_.ReadWholeFile(path); }
  std::vector<std::pair<std::string, std::string>> NotFiles() override {
    fs_.MakeOther(folder_ + "/pipe");
    return {{"a name that is no regular file", folder_ + "/pipe"}};
  }
  bool MapsFiles() const override { return false; }
  std::optional<uint64_t> ChosenFreeSpace() const override { return kFreeSpace; }
  bool MakeReadOnly(const std::string&) override { return false; }

 private:
  testing_support::MemoryFileSystem fs_;
  std::string folder_ = "/memory/scratch";
};

// A test double over another subject's file system; files are set up and looked at beneath it.
class WrappedSubject final : public Subject {
 public:
  using Wrap = std::function<std::unique_ptr<FileSystem>(FileSystem& base)>;
  WrappedSubject(std::unique_ptr<Subject> base, const Wrap& wrap)
      : base_(std::move(base)), wrapper_(wrap(base_->fs())) {}
  FileSystem& fs() override { return *wrapper_; }
  const std::string& folder() override { return base_->folder(); }
  void Write(const std::string& path, const std::string& text) override {
    base_->Write(path, text);
  }
  Bytes Read(const std::string& path) override { return base_->Read(path); }
  std::vector<std::pair<std::string, std::string>> NotFiles() override { return base_->NotFiles(); }
  // Every double hands mappings through to the file system beneath it.
  bool MapsFiles() const override { return base_->MapsFiles(); }
  // And the free space of the one beneath it, chosen or not.
  std::optional<uint64_t> ChosenFreeSpace() const override { return base_->ChosenFreeSpace(); }
  bool MakeReadOnly(const std::string& path) override { return base_->MakeReadOnly(path); }

 private:
  // Destroyed after the wrapper, which refers to this subject's file system.
  std::unique_ptr<Subject> base_;
  std::unique_ptr<FileSystem> wrapper_;
};

// Holds a way to make a subject, not a subject, so that tests share no files. The name becomes
// part of the test's name, for which GoogleTest takes only letters, digits and underscores.
struct FileSystemFactory {
  const char* name;
  std::function<std::unique_ptr<Subject>()> make;
};

class FileContract : public ::testing::TestWithParam<FileSystemFactory> {
 protected:
  // A refused open is what several tests here look for; waiting for the holder to let go (Windows)
  // would only make them slow.
  FileContract() { SetHeldFileRetryLimit(std::chrono::milliseconds(0)); }
  ~FileContract() override { SetHeldFileRetryLimit(kDefaultHeldFileRetryLimit); }

  FileSystem& fs() { return subject_->fs(); }
  std::string At(const std::string& name) { return subject_->folder() + "/" + name; }
  void WriteWholeFile(const std::string& path, const std::string& text) {
    subject_->Write(path, text);
  }
  Bytes ReadWholeFile(const std::string& path) { return subject_->Read(path); }

  // Built with the fixture, which GoogleTest makes anew for each test; the parameter is already
  // set by then.
  std::unique_ptr<Subject> subject_ = GetParam().make();
};

TEST_P(FileContract, OpenFlagsCreateTruncateOrRequireAnExistingFile) {
  File file(fs());
  for (uint32_t flags : {kReadShared, kUpdate, kProbeWrite}) {
    EXPECT_FALSE(file.Open(At("missing"), flags)) << std::hex << flags;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(fs().Exists(At("missing"))) << "open 0x" << std::hex << flags << " created it";
  }
  for (uint32_t flags : {kCreateShared, kCreateAlone}) {
    WriteWholeFile(At("old"), "previous contents");
    ASSERT_TRUE(file.Open(At("old"), flags)) << std::hex << flags;
    EXPECT_EQ(file.GetLength(), 0u) << "open 0x" << std::hex << flags << " did not truncate";
    file.Write("new", 3);
    file.Close();
    EXPECT_EQ(ReadWholeFile(At("old")), Bytes({'n', 'e', 'w'}));
    // The number of the mode makes the name differ each time, so both modes are tried on a name
    // that does not exist.
    ASSERT_TRUE(file.Open(At("fresh") + std::to_string(flags), flags));
    file.Close();
  }
  WriteWholeFile(At("kept"), "keep me");
  ASSERT_TRUE(file.Open(At("kept"), kUpdate));
  EXPECT_EQ(file.GetLength(), 7u) << "0x22 must not truncate";
  // The same File still holds the file as 0x22, which would refuse this mode to another File. Open
  // therefore has to let go of the old handle before it takes the new one.
  ASSERT_TRUE(file.Open(At("kept"), kProbeWrite));
  EXPECT_EQ(file.GetLength(), 7u) << "0x11 must not truncate";
}

TEST_P(FileContract, ReadReturnsTheCountAndStopsAtTheEnd) {
  WriteWholeFile(At("f"), "0123456789");
  File file(fs());
  ASSERT_TRUE(file.Open(At("f"), kReadShared));
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Asks for 16 with 6 left of the 10: a short count is no error, and neither is the 0 that
  // follows at the end.
  EXPECT_EQ(file.Read(buffer, 16), 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(file.Read(buffer, 16), 0u);
  // Seek answers the new position from the start: 10 - 3 = 7.
  EXPECT_EQ(file.Seek(-3, SeekFrom::end), 7u);
  EXPECT_EQ(file.Read(buffer, 16), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
}

// A read at an offset reads from there whatever the position is, stops at the end as Read does,
// and a plain Read after a seek reads from the seek, whichever way the read at an offset left the
// position.
TEST_P(FileContract, ReadAtReadsFromItsOffsetAndStopsAtTheEnd) {
  WriteWholeFile(At("f"), "0123456789");
  File file(fs());
  ASSERT_TRUE(file.Open(At("f"), kReadShared));
  char buffer[16] = {};
  EXPECT_EQ(file.Seek(9, SeekFrom::begin), 9u);
  EXPECT_EQ(file.ReadAt(3, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(file.ReadAt(0, buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "01");
  EXPECT_EQ(file.ReadAt(7, buffer, 16), 3u) << "short at the end";
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.ReadAt(10, buffer, 16), 0u) << "at the end";
  EXPECT_EQ(file.ReadAt(1000, buffer, 16), 0u) << "past the end";
  EXPECT_EQ(file.ReadAt(uint64_t{1} << 63, buffer, 16), 0u) << "past any file's end";
  EXPECT_EQ(file.Seek(5, SeekFrom::begin), 5u);
  EXPECT_EQ(file.Read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "56");

  // Bytes written through another handle are what the next read at an offset finds.
  File writer(fs());
  ASSERT_TRUE(writer.Open(At("f"), modeWrite | shareDenyNone));
  writer.Seek(2, SeekFrom::begin);
  writer.Write("ab", 2);
  writer.Close();
  EXPECT_EQ(file.ReadAt(1, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "1ab4");
}

// A mapped range shows the file's bytes exactly, from any offset (the system maps from a page or a
// 64 KiB boundary before it), and for as long as the view lives, the file closed or not. A file
// system that cannot map answers null, and the caller reads instead.
TEST_P(FileContract, AMappedRangeShowsExactlyTheFilesBytesFromAnyOffset) {
  std::string text(200'000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(i * 7 + i / 251);
  WriteWholeFile(At("m"), text);
  File file(fs());
  ASSERT_TRUE(file.Open(At("m"), kReadShared));
  struct Row {
    uint64_t offset;
    std::size_t size;
  } rows[] = {{0, 200'000}, {1, 10},       {4095, 2},         {4096, 4096},
              {65'535, 3},  {65'537, 100}, {131'071, 68'929}, {199'999, 1}};
  std::vector<std::unique_ptr<MappedRange>> views;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.size));
    std::unique_ptr<MappedRange> view = file.MapForReading(row.offset, row.size);
    ASSERT_EQ(view != nullptr, subject_->MapsFiles());
    if (!view) continue;
    ASSERT_EQ(view->size(), row.size);
    EXPECT_EQ(std::memcmp(view->data(), text.data() + row.offset, row.size), 0);
    views.push_back(std::move(view));
  }
  EXPECT_EQ(file.MapForReading(100, 0), nullptr) << "nothing to map";
  // A range past the end is never mapped: touching its pages would end the program.
  for (const Row& row : {Row{0, 200'001}, Row{199'999, 2}, Row{200'000, 1}, Row{196'608, 8192},
                         Row{300'000, 10}, Row{UINT64_MAX - 4, 10}}) {
    EXPECT_EQ(file.MapForReading(row.offset, row.size), nullptr)
        << row.offset << "+" << row.size << " reaches past the end";
  }
  file.Close();
  EXPECT_EQ(file.MapForReading(0, 10), nullptr) << "no file open";
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(std::memcmp(views[i]->data(), text.data() + rows[i].offset, rows[i].size), 0)
        << "the view of row " << i << " outlives the file's handle";
  }
}

// Scratch space holds whatever is written to it for as long as it lives, over its whole size and
// from several ranges at once; a range of no bytes is a range too. Whether a disk backs it is the
// file system's affair (the POSIX tests look at what it leaves on the disk).
TEST_P(FileContract, ScratchSpaceKeepsWhatIsWrittenOverItsWholeSize) {
  constexpr std::size_t kSize = (3 << 20) + 17;
  std::unique_ptr<WritableRange> first = fs().MapScratch(subject_->folder(), kSize);
  std::unique_ptr<WritableRange> second = fs().MapScratch(subject_->folder(), 4096);
  ASSERT_TRUE(first && second) << LastFileFailure().Describe();
  ASSERT_EQ(first->size(), kSize);
  ASSERT_EQ(second->size(), 4096u);
  for (std::size_t i = 0; i < kSize; ++i)
    first->data()[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  std::memset(second->data(), 0x5A, second->size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kSize; ++i)
    wrong += first->data()[i] != static_cast<uint8_t>(i * 7 + i / 4093);
  EXPECT_EQ(wrong, 0u) << "bytes of the first range changed";
  EXPECT_EQ(second->data()[4095], 0x5A);
  const std::unique_ptr<WritableRange> empty = fs().MapScratch(subject_->folder(), 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size(), 0u);
}

TEST_P(FileContract, WriteSeekAndSetLengthShapeTheFile) {
  File file(fs());
  ASSERT_TRUE(file.Open(At("f"), kCreateAlone));
  file.Write("abc", 3);
  file.SetLength(10);
  EXPECT_EQ(file.GetLength(), 10u);
  EXPECT_EQ(file.Seek(8, SeekFrom::begin), 8u);
  // Lands on bytes 8 to 10, past the length of 10, so the file grows to 11.
  file.Write("XYZ", 3);
  EXPECT_EQ(file.GetLength(), 11u);
  file.SetLength(5);
  file.Flush();
  file.Close();
  // The cut to 5 leaves "abc" and two of the zero bytes with which SetLength had filled the file.
  EXPECT_EQ(ReadWholeFile(At("f")), Bytes({'a', 'b', 'c', 0, 0}));
}

TEST_P(FileContract, FlushFilesKeepsEveryFileAsWrittenAndRefusesOneThatIsMissing) {
  // More files than the system flushes in one group, each left unflushed by its writer.
  std::vector<std::string> paths;
  for (int i = 0; i < 260; ++i) {
    paths.push_back(At("f" + std::to_string(i)));
    File file(fs());
    ASSERT_TRUE(file.Open(paths.back(), kCreateShared));
    const std::string text = "file " + std::to_string(i);
    file.Write(text.data(), text.size());
  }
  EXPECT_TRUE(fs().FlushFiles(paths));
  EXPECT_TRUE(fs().FlushFiles({}));
  for (int i = 0; i < 260; ++i) {
    const std::string text = "file " + std::to_string(i);
    ASSERT_EQ(ReadWholeFile(paths[i]), Bytes(text.begin(), text.end())) << paths[i];
  }

  paths[258] = At("missing");
  ClearLastFileFailure();
  EXPECT_FALSE(fs().FlushFiles(paths));
  EXPECT_FALSE(fs().Exists(At("missing"))) << "a flush never creates a file";
  EXPECT_EQ(LastFileFailure().path, At("missing")) << "the refusal names the missing file";
  EXPECT_EQ(LastFileFailure().kind, FailureKind::notFound) << LastFileFailure().Describe();
}

TEST_P(FileContract, FlushBatchKeepsEveryFileAddedAndRefusesOneThatIsMissing) {
  // Files added as each is made, more than the system holds open at once, every third with the
  // handle that wrote it; one name made twice and added once, after the second time; and a batch
  // abandoned before Finish, which lets go of the handles it was given.
  std::vector<std::string> paths;
  std::unique_ptr<platform::FlushBatch> batch = fs().StartFlushBatch();
  auto make = [&](const std::string& path, const std::string& text) {
    File file(fs());
    ASSERT_TRUE(platform::CreateFresh(file, path, kCreateShared));
    file.Write(text.data(), text.size());
    if (paths.size() == 8) return;  // made again below, and added then, as the update does
    if (paths.size() % 3 == 0) {
      batch->AddOpen(file.TakeHandle(), path);
      return;
    }
    file.Close();
    batch->Add(path);
  };
  for (int i = 0; i < 300; ++i) {
    paths.push_back(At("f" + std::to_string(i)));
    make(paths.back(), "file " + std::to_string(i));
  }
  // Made again, and only then added: a batch is handed a name's last file only (a file added
  // stays as it is until Finish, and a batch flushing beside the work may hold it open, which on
  // Windows keeps its removal from everyone).
  {
    File again(fs());
    ASSERT_TRUE(platform::CreateFresh(again, paths[7], kCreateShared));
    const std::string text = "made again";
    again.Write(text.data(), text.size());
    again.Close();
    batch->Add(paths[7]);
  }
  EXPECT_TRUE(batch->Finish());
  EXPECT_EQ(ReadWholeFile(paths[7]), Bytes({'m', 'a', 'd', 'e', ' ', 'a', 'g', 'a', 'i', 'n'}));
  EXPECT_EQ(ReadWholeFile(paths[299]), Bytes({'f', 'i', 'l', 'e', ' ', '2', '9', '9'}));
  EXPECT_TRUE(fs().StartFlushBatch()->Finish()) << "nothing added";

  batch = fs().StartFlushBatch();
  batch->Add(paths[0]);
  batch->Add(At("missing"));
  batch->Add(paths[1]);
  ClearLastFileFailure();
  EXPECT_FALSE(batch->Finish());
  EXPECT_FALSE(fs().Exists(At("missing"))) << "a flush never creates a file";
  // Also where the batch opened the file on a thread of its own.
  EXPECT_EQ(LastFileFailure().path, At("missing")) << "the refusal names the missing file";
  EXPECT_EQ(LastFileFailure().kind, FailureKind::notFound) << LastFileFailure().Describe();

  batch = fs().StartFlushBatch();
  for (const std::string& path : paths)
    batch->Add(path);
  File open(fs());
  ASSERT_TRUE(open.Open(At("open"), kCreateShared));
  open.Write("x", 1);
  batch->AddOpen(open.TakeHandle(), At("open"));
  batch.reset();  // abandoned: ends without Finish, whatever it had started
  EXPECT_EQ(ReadWholeFile(paths[0]), Bytes({'f', 'i', 'l', 'e', ' ', '0'}));
  EXPECT_TRUE(fs().RemoveFile(At("open"))) << "the abandoned batch still holds the file";
}

TEST_P(FileContract, FailuresAfterOpenThrowOneErrorNamingOperationFileAndReason) {
  WriteWholeFile(At("f"), "short");
  File file(fs());
  ASSERT_TRUE(file.Open(At("f"), kReadShared));
  try {
    // The file has 5 bytes, so this asks for position -95.
    file.Seek(-100, SeekFrom::end);
    FAIL() << "a seek before the start must throw";
  } catch (const FileError& e) {
    EXPECT_EQ(e.operation(), "seek in");
    EXPECT_EQ(e.path(), At("f"));
    EXPECT_FALSE(e.reason().empty());
    EXPECT_EQ(std::string(e.what()), "cannot seek in " + At("f") + ": " + e.reason());
  }
  EXPECT_THROW(file.Write("x", 1), FileError) << "writing a file opened for reading";
  file.Close();
  // Even a read of no bytes fails, since there is no open file to read.
  EXPECT_THROW(file.Read(nullptr, 0), FileError) << "reading a closed file";
  EXPECT_THROW(file.GetLength(), FileError) << "length of a closed file";
}

// A refused call says why, on the calling thread, right after it: the operation, the path as
// given, the kind and the system's reason. A call that succeeds later leaves that as it was.
TEST_P(FileContract, ARefusedCallRecordsItsOperationPathKindAndReason) {
  File file(fs());
  std::string tooLong = subject_->folder() + "/";
  tooLong += std::string(kMaxPathChars - tooLong.size(), 'n');
  const struct {
    const char* name;
    std::function<bool()> refused;
    const char* operation;
    std::string path;
    FailureKind kind = FailureKind::notFound;
  } rows[] = {
      {"open of a missing file", [&] { return file.Open(At("missing"), kReadShared); }, "open",
       At("missing")},
      {"create in a missing folder", [&] { return file.Open(At("missing/new"), kCreateShared); },
       "create", At("missing/new")},
      {"folder made in a missing folder", [&] { return fs().MakeFolder(At("missing/dir")); },
       "make the folder", At("missing/dir")},
      {"rename of a missing file", [&] { return fs().Rename(At("missing"), At("renamed")); },
       "rename", At("missing")},
      {"removal of a missing file", [&] { return fs().RemoveFile(At("missing")); }, "remove",
       At("missing")},
      {"create of a path too long", [&] { return file.Open(tooLong, kCreateShared); }, "create",
       tooLong, FailureKind::pathTooLong},
      {"removal of a missing folder", [&] { return fs().RemoveFolder(At("missing")); },
       "remove the folder", At("missing")},
  };
  for (const auto& row : rows) {
    ClearLastFileFailure();
    EXPECT_FALSE(row.refused()) << row.name;
    const FileFailure& failure = LastFileFailure();
    EXPECT_EQ(failure.operation, row.operation) << row.name;
    EXPECT_EQ(failure.path, row.path) << row.name;
    EXPECT_EQ(failure.kind, row.kind) << row.name << ": " << failure.Describe();
    EXPECT_FALSE(failure.reason.empty()) << row.name;
    EXPECT_FALSE(failure.localReason.empty()) << row.name;
    EXPECT_EQ(failure.Describe(),
              "cannot " + std::string(row.operation) + " " + row.path + ": " + failure.reason)
        << row.name;
  }
  ASSERT_TRUE(fs().MakeFolder(At("dir")));
  EXPECT_EQ(LastFileFailure().operation, "remove the folder") << "a success changed the record";
  EXPECT_EQ(LastFileFailure().path, At("missing"));
}

// Where the file system can refuse this process (the system's own, unless it runs as root on
// POSIX), a file that refuses writers and a folder that refuses new names say so.
TEST_P(FileContract, ARefusalOfTheRightToWriteIsAccessDenied) {
  WriteWholeFile(At("file"), "kept");
  ASSERT_TRUE(fs().MakeFolder(At("folder")));
  File file(fs());
  const struct {
    const char* name;
    std::string readOnly;  // what is made read-only first
    std::function<bool()> refused;
    const char* operation;
    std::string path;
  } rows[] = {
      {"open of a read-only file for writing", At("file"),
       [&] { return file.Open(At("file"), modeWrite | shareDenyNone); }, "open", At("file")},
      {"create in a read-only folder", At("folder"),
       [&] { return file.Open(At("folder/new"), kCreateShared); }, "create", At("folder/new")},
      {"folder made in a read-only folder", At("folder"),
       [&] { return fs().MakeFolder(At("folder/dir")); }, "make the folder", At("folder/dir")},
  };
  int shown = 0;
  for (const auto& row : rows) {
    if (!subject_->MakeReadOnly(row.readOnly)) continue;
    ++shown;
    ClearLastFileFailure();
    EXPECT_FALSE(row.refused()) << row.name;
    const FileFailure& failure = LastFileFailure();
    EXPECT_EQ(failure.operation, row.operation) << row.name;
    EXPECT_EQ(failure.path, row.path) << row.name;
    EXPECT_EQ(failure.kind, FailureKind::accessDenied) << row.name << ": " << failure.Describe();
    EXPECT_FALSE(failure.reason.empty()) << row.name;
  }
  EXPECT_EQ(ReadWholeFile(At("file")), Bytes({'k', 'e', 'p', 't'}));
  if (shown == 0) GTEST_SKIP() << "this file system refuses this process nothing";
}

// Another opener's share mode (a lock on POSIX) is a file held, told apart from a refusal of
// rights, so that the player is asked to close the program that holds it.
TEST_P(FileContract, AnOpenThatAnotherOpenerShutsOutRecordsTheFileAsHeld) {
  WriteWholeFile(At("archive"), "data");
  File holder(fs());
  ASSERT_TRUE(holder.Open(At("archive"), kUpdate));
  File other(fs());
  ClearLastFileFailure();
  EXPECT_FALSE(other.Open(At("archive"), kProbeWrite));
  EXPECT_EQ(LastFileFailure().operation, "open");
  EXPECT_EQ(LastFileFailure().path, At("archive"));
  EXPECT_EQ(LastFileFailure().kind, FailureKind::held) << LastFileFailure().Describe();
}

TEST_P(FileContract, ExclusiveAndDenyWriteOpenersShutOutOtherWriters) {
  WriteWholeFile(At("archive"), "data");
  File holder(fs());
  for (uint32_t held : {kUpdate, kProbeWrite, kCreateAlone}) {
    WriteWholeFile(At("archive"), "data");
    // kCreateAlone would empty the file as it opens. With modeNoTruncate the four bytes of "data"
    // stay, so the size checked below tells whether a refused open emptied it.
    ASSERT_TRUE(holder.Open(At("archive"), held | modeNoTruncate)) << std::hex << held;
    File other(fs());
    EXPECT_FALSE(other.Open(At("archive"), kUpdate))
        << "while 0x" << std::hex << held << " holds it";
    EXPECT_FALSE(other.Open(At("archive"), kProbeWrite)) << "while 0x" << std::hex << held;
    EXPECT_FALSE(other.Open(At("archive"), kCreateAlone)) << "while 0x" << std::hex << held;
    // Only for 0x22 does the contract say anything about readers; the other two modes are left
    // untested here.
    if (held == kUpdate) {
      // A deny-write holder (the patch archive during an update) lets the game read on.
      EXPECT_TRUE(other.Open(At("archive"), kReadShared)) << "readers are let in past 0x22";
      other.Close();
    }
    holder.Close();
    EXPECT_EQ(ReadWholeFile(At("archive")).size(), 4u) << "a refused open truncated the file";
    // This handle closes at the end of the round, when `other` goes, so the next mode finds the
    // file free.
    EXPECT_TRUE(other.Open(At("archive"), kUpdate)) << "closing releases the file";
  }
}

TEST_P(FileContract, DestroyingAnOpenFileClosesIt) {
  WriteWholeFile(At("f"), "x");
  {
    File holder(fs());
    // 0x22 shuts out a second 0x22, so the open after this block succeeds only if the destructor
    // released the file.
    ASSERT_TRUE(holder.Open(At("f"), kUpdate));
  }
  File again(fs());
  EXPECT_TRUE(again.Open(At("f"), kUpdate));
}

TEST_P(FileContract, FoldersLongPathsAndBackslashes) {
  File file(fs());
  EXPECT_TRUE(fs().MakeFolder(At("dir")));
  EXPECT_FALSE(fs().MakeFolder(At("dir"))) << "the folder exists already";
  EXPECT_TRUE(fs().Exists(At("dir")));
  EXPECT_FALSE(file.Open(At("dir"), kReadShared)) << "a folder is not a file";
  EXPECT_FALSE(file.Open(At("dir"), kCreateShared)) << "a folder is in the way";

  ASSERT_TRUE(file.Open(subject_->folder() + "\\dir\\inner.txt", kCreateShared));
  file.Close();
  EXPECT_TRUE(fs().Exists(At("dir/inner.txt"))) << "'\\' separates like '/'";

  std::string longPath = subject_->folder() + "/";
  // Fills the path to exactly kMaxPathChars characters. The folder's own path must be shorter than
  // that, or the unsigned difference wraps round to a huge count.
  longPath += std::string(kMaxPathChars - longPath.size(), 'n');
  EXPECT_FALSE(file.Open(longPath, kCreateShared)) << "260 characters never open";
  longPath.pop_back();
  EXPECT_TRUE(file.Open(longPath, kCreateShared)) << "259 characters open";
}

TEST_P(FileContract, RenameReplacesAndRemoveDeletes) {
  WriteWholeFile(At("a"), "new");
  WriteWholeFile(At("b"), "old contents");
  EXPECT_TRUE(fs().Rename(At("a"), At("b")));
  EXPECT_FALSE(fs().Exists(At("a")));
  EXPECT_EQ(ReadWholeFile(At("b")), Bytes({'n', 'e', 'w'}));
  // A missing source is answered with false, not with an exception.
  EXPECT_FALSE(fs().Rename(At("a"), At("c"))) << "renaming a missing file";
  EXPECT_TRUE(fs().RemoveFile(At("b")));
  EXPECT_FALSE(fs().RemoveFile(At("b")));
}

// A file closed into another's name replaces it, through its open handle where the system can (a
// file opened with modeReplace on Windows) and by name otherwise: the file is closed, its bytes
// at the new name. A folder at the name refuses it, and the file stays at its own name, closed.
TEST_P(FileContract, CloseRenamingToReplacesTheTargetButNeverAFolder) {
  WriteWholeFile(At("target"), "old contents");
  for (uint32_t flags : {kCreateShared | modeReplace, kCreateShared}) {
    File file(fs());
    ASSERT_TRUE(file.Open(At("new"), flags)) << std::hex << flags;
    file.Write("new", 3);
    EXPECT_TRUE(file.CloseRenamingTo(At("target"))) << LastFileFailure().Describe();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(fs().Exists(At("new"))) << std::hex << flags;
    EXPECT_EQ(ReadWholeFile(At("target")), Bytes({'n', 'e', 'w'})) << std::hex << flags;
  }

  ASSERT_TRUE(fs().MakeFolder(At("folder")));
  WriteWholeFile(At("folder/inside"), "x");
  File file(fs());
  ASSERT_TRUE(file.Open(At("new"), kCreateShared | modeReplace));
  file.Write("kept", 4);
  ClearLastFileFailure();
  EXPECT_FALSE(file.CloseRenamingTo(At("folder")));
  EXPECT_EQ(LastFileFailure().operation, "rename");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadWholeFile(At("new")), Bytes({'k', 'e', 'p', 't'}));
  EXPECT_EQ(ReadWholeFile(At("folder/inside")), Bytes{'x'}) << "the folder was touched";
  EXPECT_FALSE(file.CloseRenamingTo(At("target"))) << "no file open";
  EXPECT_EQ(ReadWholeFile(At("target")), Bytes({'n', 'e', 'w'}));
}

// A journal recognises its installation folder by identity: the same file or folder keeps it
// through a rename and through another spelling of its path, and no two share one.
TEST_P(FileContract, IdentityStaysWithAFileOrFolderAndNoTwoShareOne) {
  ASSERT_TRUE(fs().MakeFolder(At("dir")));
  WriteWholeFile(At("dir/a"), "a");
  WriteWholeFile(At("dir/b"), "b");
  const auto folder = fs().IdentityOf(At("dir"));
  const auto a = fs().IdentityOf(At("dir/a"));
  // Without this, two empty answers would compare equal and the checks that follow would prove
  // nothing.
  ASSERT_TRUE(folder && a) << "every file system here can tell";
  // Backslashes, a "." and a separator at the end must lead to the same folder.
  EXPECT_EQ(fs().IdentityOf(subject_->folder() + "\\dir\\.\\"), folder);
  EXPECT_NE(fs().IdentityOf(At("dir/b")), a);
  EXPECT_NE(folder, a);
  ASSERT_TRUE(fs().Rename(At("dir/a"), At("dir/c")));
  EXPECT_EQ(fs().IdentityOf(At("dir/c")), a);
  // The identity went along with the rename, and the old name has none left.
  EXPECT_EQ(fs().IdentityOf(At("dir/a")), std::nullopt);
}

// The other half of how a journal recognises its installation folder, for a file system that
// gives a folder another identity once mounted again: the full path names the place, whatever
// spelling reached it and whichever folder now stands there.
TEST_P(FileContract, FullPathNamesThePlaceWhateverTheSpelling) {
  ASSERT_TRUE(fs().MakeFolder(At("dir")));
  ASSERT_TRUE(fs().MakeFolder(At("dir/inner")));
  const auto folder = fs().FullPathOf(At("dir"));
  ASSERT_TRUE(folder) << "every file system here can tell";
  EXPECT_EQ(fs().FullPathOf(subject_->folder() + "\\dir\\.\\"), folder);
  // Goes down into a folder and back up, which must give the same text as the direct path.
  EXPECT_EQ(fs().FullPathOf(At("dir/inner/..")), folder);
  EXPECT_NE(fs().FullPathOf(At("dir/inner")), folder);
  EXPECT_EQ(fs().FullPathOf(At("none")), std::nullopt);
  // The inner folder goes first, because RemoveFolder refuses a folder with anything in it.
  ASSERT_TRUE(fs().RemoveFolder(At("dir/inner")));
  ASSERT_TRUE(fs().RemoveFolder(At("dir")));
  ASSERT_TRUE(fs().MakeFolder(At("dir")));
  // IdentityOf follows a folder wherever it goes, while the full path follows the place, so a new
  // folder here must give the old answer.
  EXPECT_EQ(fs().FullPathOf(At("dir")), folder) << "another folder in the same place";
}

// An update refuses to start where its installation's volume has no room for it: every file system
// here tells a figure for a folder and for a file on it and none for a missing path, and a
// volume's own figure falls by about what a large file takes once written and flushed. Other
// programs (and the other tests, run side by side) write and remove files on the volume
// meanwhile, so the fall is looked for up to six times.
TEST_P(FileContract, FreeSpaceIsToldForWhatExistsAndFallsAsAFileIsWritten) {
  WriteWholeFile(At("small"), "x");
  const std::optional<uint64_t> chosen = subject_->ChosenFreeSpace();
  for (const std::string& path :
       {subject_->folder(), At("small"), subject_->folder() + "\\.\\small"}) {
    const std::optional<uint64_t> figure = fs().FreeSpaceOf(path);
    ASSERT_TRUE(figure) << path << ": every file system here can tell";
    if (chosen) {
      EXPECT_EQ(figure, chosen) << path;
    }
  }
  EXPECT_EQ(fs().FreeSpaceOf(At("missing")), std::nullopt);
  EXPECT_EQ(fs().FreeSpaceOf(At("missing/below")), std::nullopt);

  constexpr std::size_t kLarge = 8 << 20;
  Bytes noise(kLarge);  // which no compressing file system stores in less
  std::mt19937 random(7);
  for (uint8_t& byte : noise)
    byte = static_cast<uint8_t>(random());
  std::string seen;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::optional<uint64_t> before = fs().FreeSpaceOf(subject_->folder());
    File file(fs());
    ASSERT_TRUE(file.Open(At("large"), kCreateAlone));
    file.Write(noise.data(), noise.size());
    file.Flush();
    file.Close();
    const std::optional<uint64_t> after = fs().FreeSpaceOf(At("large"));
    ASSERT_TRUE(fs().RemoveFile(At("large")));
    ASSERT_TRUE(before && after);
    if (chosen) {
      EXPECT_EQ(after, chosen) << "writes change no chosen figure";
      return;
    }
    if (*before >= *after && *before - *after >= kLarge / 2) return;
    seen += " " + std::to_string(*before) + " -> " + std::to_string(*after);
  }
  ADD_FAILURE() << "the free space did not fall by half of the " << kLarge
                << " bytes written in any attempt:" << seen;
}

// What a name holds is looked at before it is removed: a file goes, a folder stays. A name whose
// folder is missing, or goes through a file, holds nothing.
TEST_P(FileContract, KindAtTellsAFileFromAFolderAndFromNothing) {
  WriteWholeFile(At("file"), "f");
  ASSERT_TRUE(fs().MakeFolder(At("dir")));
  EXPECT_EQ(fs().KindAt(At("file")), EntryKind::file);
  EXPECT_EQ(fs().KindAt(subject_->folder() + "\\dir"), EntryKind::folder);
  EXPECT_EQ(fs().KindAt(At("missing")), EntryKind::none);
  EXPECT_EQ(fs().KindAt(At("missing/below")), EntryKind::none);
  EXPECT_EQ(fs().KindAt(At("file/below")), EntryKind::none);
  EXPECT_EQ(fs().KindAt(""), EntryKind::none);
}

TEST_P(FileContract, RemoveFolderTakesOnlyAnEmptyFolder) {
  ASSERT_TRUE(fs().MakeFolder(At("dir")));
  ASSERT_TRUE(fs().MakeFolder(At("dir/inner")));
  WriteWholeFile(At("dir/inner/f"), "kept");
  EXPECT_FALSE(fs().RemoveFolder(At("dir/inner"))) << "a file is in it";
  EXPECT_FALSE(fs().RemoveFolder(At("dir"))) << "a folder is in it";
  EXPECT_FALSE(fs().RemoveFolder(At("dir/inner/f"))) << "a file is no folder";
  EXPECT_FALSE(fs().RemoveFolder(At("missing")));
  EXPECT_EQ(ReadWholeFile(At("dir/inner/f")), Bytes({'k', 'e', 'p', 't'}));
  // From here on the tree is taken down from the inside, each folder being empty by the time it is
  // removed.
  ASSERT_TRUE(fs().RemoveFile(At("dir/inner/f")));
  EXPECT_TRUE(fs().RemoveFolder(subject_->folder() + "\\dir\\inner"));
  EXPECT_TRUE(fs().RemoveFolder(At("dir")));
  EXPECT_FALSE(fs().Exists(At("dir")));
}

// A pipe would hold the program until someone opened its other end; a device is no file to
// update. Every open mode fails at once, and nothing is made in their place.
TEST_P(FileContract, OnlyRegularFilesOpenAPipeOrADeviceFailsAtOnce) {
  ASSERT_TRUE(fs().MakeFolder(At("folder")));
  // A copy, so the folder can be added to what the subject offers.
  auto notFiles = subject_->NotFiles();
  notFiles.push_back({"a folder", At("folder")});
  File file(fs());
  for (const auto& notFile : notFiles) {
    // The modes cover reading, updating, creating and plain writing, so none of them may wait on
    // the pipe or get hold of the device.
    for (uint32_t flags : {kReadShared, kUpdate, kProbeWrite, kCreateShared, kCreateAlone,
                           modeWrite | shareDenyNone}) {
      EXPECT_FALSE(file.Open(notFile.second, flags))
          << notFile.first << ", open 0x" << std::hex << flags;
      EXPECT_FALSE(file.IsOpen());
    }
  }
  EXPECT_TRUE(fs().Exists(At("folder"))) << "a create replaced the folder";
}

TEST_P(FileContract, CreateNewRefusesAnyExistingNameAndKeepsIt) {
  WriteWholeFile(At("old"), "keep me");
  File file(fs());
  for (uint32_t flags : {kCreateShared, kCreateAlone, modeCreate | modeReadWrite}) {
    EXPECT_FALSE(file.Open(At("old"), flags | modeCreateNew)) << std::hex << flags;
    EXPECT_EQ(LastFileFailure().kind, FailureKind::exists) << std::hex << flags;
    EXPECT_EQ(ReadWholeFile(At("old")).size(), 7u) << "0x" << std::hex << flags << " truncated";
    const std::string fresh = At("new") + std::to_string(flags);
    ASSERT_TRUE(file.Open(fresh, flags | modeCreateNew)) << std::hex << flags;
    file.Write("x", 1);
    file.Close();
    EXPECT_EQ(ReadWholeFile(fresh), Bytes{'x'});
  }
}

TEST_P(FileContract, CreateFreshReplacesWhatSitsAtTheNameButNeverAFolder) {
  File file(fs());
  ASSERT_TRUE(CreateFresh(file, At("name"), kCreateShared)) << "nothing at the name";
  file.Write("first", 5);
  file.Close();
  // CreateFresh succeeds where modeCreateNew alone would refuse, and the file starts out empty.
  ASSERT_TRUE(CreateFresh(file, At("name"), kCreateShared)) << "a leftover file";
  EXPECT_EQ(file.GetLength(), 0u);
  file.Write("second", 6);
  file.Close();
  EXPECT_EQ(ReadWholeFile(At("name")), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));

  ASSERT_TRUE(fs().MakeFolder(At("folder")));
  WriteWholeFile(At("folder/inside"), "x");
  // The folder has a file in it, so the check below would show if anything had been removed to
  // make room.
  EXPECT_FALSE(CreateFresh(file, At("folder"), kCreateShared));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadWholeFile(At("folder/inside")), Bytes{'x'}) << "the folder was touched";
  EXPECT_FALSE(CreateFresh(file, At("missing/name"), kCreateShared)) << "no folder to make it in";
}

// Gives back a function, so that a subject is built only when a test calls it, and a new one each
// time.
template <typename Base>
std::function<std::unique_ptr<Subject>()> Plain() {
  return [] { return std::make_unique<Base>(); };
}

// The wrap is copied into the function returned, which lives on after this call. Each call builds
// a new base and a new double over it.
template <typename Base>
std::function<std::unique_ptr<Subject>()> Wrapped(WrappedSubject::Wrap wrap) {
  return [wrap] { return std::make_unique<WrappedSubject>(std::make_unique<Base>(), wrap); };
}

// The base of every double that wraps another, overriding nothing.
std::unique_ptr<FileSystem> BareWrapper(FileSystem& base) {
  return std::make_unique<FileSystemWrapper>(base);
}
// The doubles with their faults switched off: the fault-injecting one with nothing planned, the
// crashing one that never dies (and, with a loss, keeps what it would undo), the full disk that
// never fills up, the recorder that fails no folder sync.
std::unique_ptr<FileSystem> PassThroughFaultInjection(FileSystem& base) {
  return std::make_unique<testing_support::FaultInjectionFileSystem>(base);
}
std::unique_ptr<FileSystem> NeverCrashing(FileSystem& base) {
  using testing_support::CrashFileSystem;
  return std::make_unique<CrashFileSystem>(0, CrashFileSystem::Loss::unflushedWrites,
                                           CrashFileSystem::Ending::throwKilled, base);
}
std::unique_ptr<FileSystem> Recording(FileSystem& base) {
  return std::make_unique<testing_support::RecordingFileSystem>(base);
}
std::unique_ptr<FileSystem> Serialized(FileSystem& base) {
  return std::make_unique<testing_support::SerializedFileSystem>(base);
}
// Serialized, with the batch that flushes each file on a thread of its own as it is added (the
// Windows build's).
std::unique_ptr<FileSystem> FlushingBeside(FileSystem& base) {
  return std::make_unique<platform_tests::FlushingBesideFileSystem>(base);
}
std::unique_ptr<FileSystem> NeverFull(FileSystem& base) {
  return std::make_unique<testing_support::FullDiskFileSystem>(1 << 30, base);
}

INSTANTIATE_TEST_SUITE_P(
    All, FileContract,
    ::testing::Values(FileSystemFactory{"System", Plain<SystemSubject>()},
                      FileSystemFactory{"Memory", Plain<MemorySubject>()},
                      FileSystemFactory{"Wrapper", Wrapped<SystemSubject>(BareWrapper)},
                      FileSystemFactory{"WrapperMemory", Wrapped<MemorySubject>(BareWrapper)},
                      FileSystemFactory{"FaultInjectionPassThrough",
                                        Wrapped<SystemSubject>(PassThroughFaultInjection)},
                      FileSystemFactory{"FaultInjectionPassThroughMemory",
                                        Wrapped<MemorySubject>(PassThroughFaultInjection)},
                      FileSystemFactory{"CrashNever", Wrapped<SystemSubject>(NeverCrashing)},
                      FileSystemFactory{"CrashNeverMemory", Wrapped<MemorySubject>(NeverCrashing)},
                      FileSystemFactory{"FullDiskNever", Wrapped<SystemSubject>(NeverFull)},
                      FileSystemFactory{"FullDiskNeverMemory", Wrapped<MemorySubject>(NeverFull)},
                      FileSystemFactory{"Recording", Wrapped<SystemSubject>(Recording)},
                      FileSystemFactory{"RecordingMemory", Wrapped<MemorySubject>(Recording)},
                      FileSystemFactory{"SerializedMemory", Wrapped<MemorySubject>(Serialized)},
                      FileSystemFactory{"FlushingBesideMemory",
                                        Wrapped<MemorySubject>(FlushingBeside)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
