// A wrapper that overrides nothing is the file system beneath it: each call of FileSystem reaches
// the one beneath exactly once, with its arguments, and its answer (a value, a handle or batch of
// the one beneath, a thrown error) comes back unchanged. A forwarder that is missing shows as a
// row whose call never arrives: the wrapper then answered with FileSystem's default instead.
//
// One row per virtual of FileSystem. A virtual added to FileSystem needs its value in `Call`, its
// recording override in PassThroughProbe and its row in the table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystemWrapper.h"

namespace platform {
namespace {

// Both halves of these tests run a table of rows against a recording probe that sits under a
// wrapper. A row's function makes one call on the wrapper; the probe notes the call as text and
// gives a distinctive answer, which the function compares with what came back. The test loop then
// compares the probe's notes with the text in the row, so the notes are cleared before each row.
// The file system table runs twice, with the probe's `answer` true and then false, while the
// handle table runs once with fixed answers. A separate test per table holds its rows against the
// enum that names the calls.
enum class Call {
  open,
  makeFolder,
  exists,
  kindAt,
  identityOf,
  fullPathOf,
  freeSpaceOf,
  rename,
  removeFile,
  removeFolder,
  syncFolder,
  flushFiles,
  callsAreRoundTrips,
  startFlushBatch,
  mapScratch,
  // Must stay last, with no enumerator given a value of its own: counting from 0, it then equals
  // the number of names above it, here 15, which the table test expects to find covered.
  count,  // the number of calls
};

// The bodies do nothing because the `open` row only compares the handle's address and calls
// nothing on it.
class ProbeHandle final : public FileHandle {
 public:
  std::size_t Read(void*, std::size_t) override { return 0; }
  void Write(const void*, std::size_t) override {}
  uint64_t Seek(int64_t, SeekFrom) override { return 0; }
  uint64_t GetLength() override { return 0; }
  void SetLength(uint64_t) override {}
  void Flush() override {}
};

class ProbeBatch final : public FlushBatch {
 public:
  void Add(const std::string&) override {}
  bool Finish() override { return true; }
};

class ProbeScratch final : public WritableRange {
 public:
  // The base is built before `bytes_`, so only the array's address may be used at this point; its
  // zeros are written afterwards. `size` must not exceed the 16 bytes of the array: the table asks
  // for 12.
  explicit ProbeScratch(std::size_t size) : WritableRange(bytes_, size) {}

 private:
  uint8_t bytes_[16] = {};
};

// Records every call it receives with its arguments ("rename /a /b") and answers each with a
// value of its own, never FileSystem's default: `answer` for the calls that answer true or false
// (and nothing or null, for those that may answer so); SyncFolder throws when `answer` is false.
class PassThroughProbe final : public FileSystem {
 public:
  // Set by the test before each pass over the table, and read by the rows to know which answer to
  // expect.
  bool answer = true;
  std::vector<std::string> calls;
  // Not owned: the caller of Open holds the handle, so this is good for comparing addresses while
  // that caller still has it. A refused Open leaves the earlier value here, which is why the row
  // expects null in that pass instead of reading this field.
  FileHandle* lastHandle = nullptr;
  FlushBatch* lastBatch = nullptr;
  WritableRange* lastScratch = nullptr;

  std::unique_ptr<FileHandle> Open(const std::string& path, uint32_t flags) override {
    std::ostringstream call;
    // std::hex writes no prefix, so "0x" is written by hand: flags 0x1041 become "open /in/a.dat
    // 0x1041", the spelling used in the row.
    call << "open " << path << " 0x" << std::hex << flags;
    calls.push_back(call.str());
    // Comes after the recording, so that a refused Open still counts as a call that arrived.
    if (!answer) return nullptr;
    auto handle = std::make_unique<ProbeHandle>();
    lastHandle = handle.get();
    return handle;
  }
  bool MakeFolder(const std::string& path) override { return Record("make folder " + path); }
  bool Exists(const std::string& path) override { return Record("exists " + path); }
  EntryKind KindAt(const std::string& path) override {
    return Record("kind at " + path) ? EntryKind::other : EntryKind::link;
  }
  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    if (!Record("identity of " + path)) return std::nullopt;
    // The outer two values lie wholly above bit 31, so a pass through 32 bits would turn them into
    // 0, and all three differ, so an exchange of two members would show.
    return FileIdentity{uint64_t{7} << 40, 11, uint64_t{13} << 50};
  }
  std::optional<std::string> FullPathOf(const std::string& path) override {
    if (!Record("full path of " + path)) return std::nullopt;
    // The prefix makes the answer differ from the question, and the path is kept as given:
    // "/in/./a" gives "/probe/full/in/./a", so a wrapper that returned or tidied the path itself
    // would be noticed.
    return "/probe/full" + path;
  }
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override {
    if (!Record("free space of " + path)) return std::nullopt;
    // The shift binds before the `|`, giving 21474848825. Cut to 32 bits it would be 12345, so a
    // narrowed answer cannot pass for the whole one.
    return uint64_t{5} << 32 | 12345;
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return Record("rename " + from + " " + to);
  }
  bool RemoveFile(const std::string& path) override { return Record("remove file " + path); }
  bool RemoveFolder(const std::string& path) override { return Record("remove folder " + path); }
  void SyncFolder(const std::string& path) override {
    if (!Record("sync folder " + path)) throw FileError("flush the folder", path, "probe");
  }
  bool FlushFiles(const std::vector<std::string>& paths) override {
    // The paths are joined in the order given, so a path that is lost, added or moved changes the
    // recorded text.
    std::string call = "flush files";
    for (const std::string& path : paths)
      call += " " + path;
    return Record(call);
  }
  // Turned round: false when `answer` is true, and true when it is false. The row expects the
  // same, and over the two passes a fixed default must be wrong once.
  bool CallsAreRoundTrips() override { return !Record("calls are round trips"); }
  std::unique_ptr<FlushBatch> StartFlushBatch() override {
    // Recorded directly, not through Record, because `answer` has no say here: a batch is given in
    // both passes, and the row expects one in both.
    calls.push_back("start flush batch");
    auto batch = std::make_unique<ProbeBatch>();
    lastBatch = batch.get();
    return batch;
  }
  std::unique_ptr<WritableRange> MapScratch(const std::string& folder, std::size_t size) override {
    if (!Record("map scratch " + folder + " " + std::to_string(size))) return nullptr;
    auto scratch = std::make_unique<ProbeScratch>(size);
    lastScratch = scratch.get();
    return scratch;
  }

 private:
  // Notes the call before giving the answer, so callers may refuse or throw on the result and the
  // call is still in the list.
  bool Record(const std::string& call) {
    calls.push_back(call);
    return answer;
  }
};

struct Row {
  // Read only by the test that counts the rows; the forwarding test goes by `received`.
  Call call;
  // Compared as a whole, so it must match the probe's text to the letter, spaces and number format
  // included.
  const char* received;  // what the probe records
  // Makes the call through `fs` and checks the answer against what `probe` gave.
  std::function<void(FileSystem& fs, PassThroughProbe& probe)> check;
};

// The order of the rows does not matter, since the notes are cleared before each. A `check` must
// make exactly one call through `fs`, or the comparison with the single expected text fails.
const Row kRows[] = {
    {Call::open, "open /in/a.dat 0x1041",
     [](FileSystem& fs, PassThroughProbe& probe) {
       const std::unique_ptr<FileHandle> handle = fs.Open("/in/a.dat", 0x1041);
       EXPECT_EQ(handle.get(), probe.answer ? probe.lastHandle : nullptr)
           << "not the handle of the file system beneath";
     }},
    {Call::makeFolder, "make folder /in/sub",
     [](FileSystem& fs, PassThroughProbe& probe) {
       EXPECT_EQ(fs.MakeFolder("/in/sub"), probe.answer);
     }},
    {Call::exists, "exists /in/a.dat",
     [](FileSystem& fs, PassThroughProbe& probe) {
       EXPECT_EQ(fs.Exists("/in/a.dat"), probe.answer);
     }},
    {Call::kindAt, "kind at /in/link",
     [](FileSystem& fs, PassThroughProbe& probe) {
       EXPECT_EQ(fs.KindAt("/in/link"), probe.answer ? EntryKind::other : EntryKind::link);
     }},
    {Call::identityOf, "identity of /in",
     [](FileSystem& fs, PassThroughProbe& probe) {
       const std::optional<FileIdentity> identity = fs.IdentityOf("/in");
       // A failed ASSERT leaves only this function, not the test: the loop still compares the
       // recorded calls and goes on to the next row.
       ASSERT_EQ(identity.has_value(), probe.answer);
       if (identity) {
         // The outer parentheses are needed: without them the macro would take the commas between
         // the braces as separators of its own arguments.
         EXPECT_EQ(*identity, (FileIdentity{uint64_t{7} << 40, 11, uint64_t{13} << 50}));
       }
     }},
    {Call::fullPathOf, "full path of /in/./a",
     [](FileSystem& fs, PassThroughProbe& probe) {
       const std::optional<std::string> full = fs.FullPathOf("/in/./a");
       ASSERT_EQ(full.has_value(), probe.answer);
       if (full) {
         EXPECT_EQ(*full, "/probe/full/in/./a");
       }
     }},
    {Call::freeSpaceOf, "free space of /in",
     [](FileSystem& fs, PassThroughProbe& probe) {
       const std::optional<uint64_t> free = fs.FreeSpaceOf("/in");
       ASSERT_EQ(free.has_value(), probe.answer);
       if (free) {
         EXPECT_EQ(*free, uint64_t{5} << 32 | 12345) << "cut on its way through";
       }
     }},
    {Call::rename, "rename /in/new /in/old",
     [](FileSystem& fs, PassThroughProbe& probe) {
       // Two different names, so exchanged arguments would be recorded as "rename /in/old /in/new"
       // and fail.
       EXPECT_EQ(fs.Rename("/in/new", "/in/old"), probe.answer);
     }},
    {Call::removeFile, "remove file /in/a.dat",
     [](FileSystem& fs, PassThroughProbe& probe) {
       EXPECT_EQ(fs.RemoveFile("/in/a.dat"), probe.answer);
     }},
    {Call::removeFolder, "remove folder /in/sub",
     [](FileSystem& fs, PassThroughProbe& probe) {
       EXPECT_EQ(fs.RemoveFolder("/in/sub"), probe.answer);
     }},
    {Call::syncFolder, "sync folder /in",
     [](FileSystem& fs, PassThroughProbe& probe) {
       if (probe.answer) {
         EXPECT_NO_THROW(fs.SyncFolder("/in"));
         return;
       }
       try {
         fs.SyncFolder("/in");
         // Reached only when SyncFolder returned normally although the probe threw.
         ADD_FAILURE() << "the error of the file system beneath was lost";
       } catch (const FileError& error) {
         // The full message carries the action, the path and the reason given by the probe, so an
         // error rebuilt on the way with other details fails too.
         EXPECT_EQ(std::string(error.what()), "cannot flush the folder /in: probe");
       }
     }},
    {Call::flushFiles, "flush files /in/a /in/b",
     [](FileSystem& fs, PassThroughProbe& probe) {
       EXPECT_EQ(fs.FlushFiles({"/in/a", "/in/b"}), probe.answer);
     }},
    {Call::callsAreRoundTrips, "calls are round trips",
     [](FileSystem& fs, PassThroughProbe& probe) {
       EXPECT_EQ(fs.CallsAreRoundTrips(), !probe.answer) << "FileSystem's default answered";
     }},
    {Call::startFlushBatch, "start flush batch",
     [](FileSystem& fs, PassThroughProbe& probe) {
       const std::unique_ptr<FlushBatch> batch = fs.StartFlushBatch();
       EXPECT_EQ(batch.get(), probe.lastBatch) << "not the batch of the file system beneath";
     }},
    {Call::mapScratch, "map scratch /in 12",
     [](FileSystem& fs, PassThroughProbe& probe) {
       const std::unique_ptr<WritableRange> scratch = fs.MapScratch("/in", 12);
       EXPECT_EQ(scratch.get(), probe.answer ? probe.lastScratch : nullptr)
           << "not the range of the file system beneath";
     }},
};

TEST(FileSystemWrapper, TheTableHasOneRowPerCall) {
  std::set<Call> covered;
  for (const Row& row : kRows)
    EXPECT_TRUE(covered.insert(row.call).second) << row.received << " has two rows";
  // A repeated row adds nothing to the set, so it cannot make up for a missing one.
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(Call::count)) << "a call has no row";
}

TEST(FileSystemWrapper, EveryCallReachesTheFileSystemBeneathWithItsArgumentsAndAnswer) {
  // Declared before the wrapper, so it is destroyed after it.
  PassThroughProbe probe;
  FileSystemWrapper wrapper(probe);
  for (const bool answer : {true, false}) {
    probe.answer = answer;
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(row.received) + (answer ? ", answering yes" : ", answering no"));
      probe.calls.clear();
      row.check(wrapper, probe);
      // A list of exactly one text: no call, a second call or a changed argument each make the
      // lists differ.
      EXPECT_EQ(probe.calls, std::vector<std::string>{row.received})
          << "the call did not arrive once as it was made";
    }
  }
}

// The same for FileHandleWrapper: each call of FileHandle reaches the handle beneath exactly once
// with its arguments, and its answer comes back unchanged. A virtual added to FileHandle needs its
// value in `HandleCall`, its recording override in HandleProbe and its row in kHandleRows.
enum class HandleCall {
  read,
  readAt,
  write,
  seek,
  getLength,
  setLength,
  flush,
  startWriteBack,
  mapForReading,
  renameWhileOpen,
  // Last for the same reason as in `Call`; here it equals 10.
  count,  // the number of calls
};

class ProbeRange final : public MappedRange {
 public:
  // The length 3 is that of HandleProbe's `bytes`, the only data it is given, and the two must
  // change together.
  explicit ProbeRange(const uint8_t* data) : MappedRange(data, 3) {}
};

// Records every call with its arguments ("read at 7 5") and answers with values of its own, never
// FileHandle's defaults.
class HandleProbe final : public FileHandle {
 public:
  // A reference to the test's own list, which must outlive the probe.
  std::vector<std::string>& calls;
  const uint8_t bytes[3] = {1, 2, 3};
  MappedRange* lastRange = nullptr;

  explicit HandleProbe(std::vector<std::string>& calls) : calls(calls) {}
  std::size_t Read(void*, std::size_t count) override {
    calls.push_back("read " + std::to_string(count));
    // One less than asked, so 9 gives 8: a wrapper answering with the count itself would fail. The
    // count must be at least 1, since 0 would wrap round to a huge value.
    return count - 1;
  }
  std::size_t ReadAt(uint64_t offset, void*, std::size_t count) override {
    calls.push_back("read at " + std::to_string(offset) + " " + std::to_string(count));
    // Two less, unlike Read, so 5 gives 3 and an answer obtained through Read, which would be 4,
    // is told apart. The count must be at least 2.
    return count - 2;
  }
  void Write(const void*, std::size_t count) override {
    calls.push_back("write " + std::to_string(count));
    // Write returns nothing, so the error is the only answer whose way back can be checked.
    throw FileError("write", "/probe", "probe");
  }
  uint64_t Seek(int64_t offset, SeekFrom) override {
    calls.push_back("seek " + std::to_string(offset));
    return 41;
  }
  uint64_t GetLength() override {
    calls.push_back("get length");
    // Its low 32 bits are all 0, so a length narrowed on the way would come back as 0.
    return uint64_t{1} << 40;
  }
  void SetLength(uint64_t length) override {
    calls.push_back("set length " + std::to_string(length));
  }
  void Flush() override { calls.push_back("flush"); }
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    calls.push_back("write-back " + std::to_string(offset) + " " + std::to_string(length));
  }
  std::unique_ptr<MappedRange> MapForReading(uint64_t offset, std::size_t size) override {
    calls.push_back("map " + std::to_string(offset) + " " + std::to_string(size));
    auto range = std::make_unique<ProbeRange>(bytes);
    lastRange = range.get();
    return range;
  }
  std::optional<bool> RenameWhileOpen(const std::string& to) override {
    calls.push_back("rename while open " + to);
    // A present false is not the same as an empty optional. The row compares with
    // std::optional<bool>(false), so an empty answer fails.
    return false;
  }
};

struct HandleRow {
  HandleCall call;
  const char* received;  // what the probe records
  std::function<void(FileHandle& handle, HandleProbe& probe)> check;
};

const HandleRow kHandleRows[] = {
    {HandleCall::read, "read 9",
     [](FileHandle& handle, HandleProbe&) {
       char buffer[9];
       EXPECT_EQ(handle.Read(buffer, 9), 8u);
     }},
    {HandleCall::readAt, "read at 7 5",
     [](FileHandle& handle, HandleProbe&) {
       char buffer[5];
       EXPECT_EQ(handle.ReadAt(7, buffer, 5), 3u);
     }},
    {HandleCall::write, "write 4",
     [](FileHandle& handle, HandleProbe&) {
       EXPECT_THROW(handle.Write("abcd", 4), FileError) << "the error beneath was lost";
     }},
    {HandleCall::seek, "seek -3",
     [](FileHandle& handle, HandleProbe&) { EXPECT_EQ(handle.Seek(-3, SeekFrom::end), 41u); }},
    {HandleCall::getLength, "get length",
     [](FileHandle& handle, HandleProbe&) { EXPECT_EQ(handle.GetLength(), uint64_t{1} << 40); }},
    {HandleCall::setLength, "set length 12",
     [](FileHandle& handle, HandleProbe&) { handle.SetLength(12); }},
    {HandleCall::flush, "flush", [](FileHandle& handle, HandleProbe&) { handle.Flush(); }},
    {HandleCall::startWriteBack, "write-back 2 6",
     [](FileHandle& handle, HandleProbe&) { handle.StartWriteBack(2, 6); }},
    {HandleCall::mapForReading, "map 5 3",
     [](FileHandle& handle, HandleProbe& probe) {
       const std::unique_ptr<MappedRange> range = handle.MapForReading(5, 3);
       // Compared while `range` still owns the object, so the address noted by the probe is that
       // of a living range.
       EXPECT_EQ(range.get(), probe.lastRange) << "not the range of the handle beneath";
     }},
    {HandleCall::renameWhileOpen, "rename while open /in/b",
     [](FileHandle& handle, HandleProbe&) {
       EXPECT_EQ(handle.RenameWhileOpen("/in/b"), std::optional<bool>(false))
           << "the answer beneath was lost";
     }},
};

TEST(FileHandleWrapper, TheTableHasOneRowPerCall) {
  std::set<HandleCall> covered;
  for (const HandleRow& row : kHandleRows)
    EXPECT_TRUE(covered.insert(row.call).second) << row.received << " has two rows";
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(HandleCall::count)) << "a call has no row";
}

TEST(FileHandleWrapper, EveryCallReachesTheHandleBeneathWithItsArgumentsAndAnswer) {
  // Declared first, so it is destroyed last: the probe refers to it until the wrapper is gone.
  std::vector<std::string> calls;
  auto probe = std::make_unique<HandleProbe>(calls);
  // Taken before the pointer is moved into the wrapper. Moving a unique_ptr leaves the object
  // where it is, so the reference still reaches the probe when the rows run.
  HandleProbe& beneath = *probe;
  FileHandleWrapper wrapper(std::move(probe));
  for (const HandleRow& row : kHandleRows) {
    SCOPED_TRACE(row.received);
    calls.clear();
    row.check(wrapper, beneath);
    EXPECT_EQ(calls, std::vector<std::string>{row.received})
        << "the call did not arrive once as it was made";
  }
}

}  // namespace
}  // namespace platform
