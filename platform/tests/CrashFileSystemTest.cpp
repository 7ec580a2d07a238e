// What the crash file system's power loss takes back: the writes no flush made durable, and the
// names no sync of their folder did, as a real power loss on POSIX may. Played over a file system
// in memory, which starts with /f/a ("old"), /g/b ("b") and the empty folder /f/e, all durable.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

using testing_support::CrashFileSystem;
using testing_support::MemoryFileSystem;
using testing_support::RunUntilKilled;
using namespace platform::open_flags;
using Loss = CrashFileSystem::Loss;

// Plays short lists of file operations over a crash file system that sits on one in memory, then
// compares what the memory holds after the loss with an expected tree. AfterPowerLoss runs the
// steps of a case twice: first without a crash, to count their changes, then on a fresh copy that
// dies at the change right after them. Render looks at the memory beneath, never through the crash
// file system. Steps must therefore do the same thing each time they run.
constexpr uint32_t kCreate = modeCreate | modeWrite | shareDenyNone;
constexpr uint32_t kWrite = modeWrite | shareDenyNone;

// Writes `text` at `offset` of the file (made when `flags` create it), flushed or not.
void Write(platform::FileSystem& files, const std::string& path, uint32_t flags, uint64_t offset,
           const std::string& text, bool flush) {
  // The file closes when this function returns, so a write that was not flushed here stays
  // unflushed, closed or not.
  platform::File file(files);
  // A failed ASSERT leaves only this function; the steps that called it go on.
  ASSERT_TRUE(file.Open(path, flags)) << path;
  file.Seek(static_cast<int64_t>(offset), platform::SeekFrom::begin);
  file.Write(text.data(), text.size());
  if (flush) file.Flush();
}
// Makes the file, or empties one that is there. The flush makes only the bytes durable: the name
// needs a SyncFolder of its folder as well.
void Make(platform::FileSystem& files, const std::string& path, const std::string& text,
          bool flush = true) {
  Write(files, path, kCreate, 0, text, flush);
}

// Every file ("f/a=old") and folder ("f/e/") of the file system, sorted.
std::vector<std::string> Render(const MemoryFileSystem& memory) {
  std::vector<std::string> rendered;
  for (const std::string& name : memory.Tree("/")) {
    if (name.back() == '/') {
      rendered.push_back(name);
    } else {
      // Tree gives names without the leading '/', as in "f/a", so it is put back to read the file.
      const std::vector<uint8_t> bytes = memory.ReadWholeFile("/" + name);
      rendered.push_back(name + "=" + std::string(bytes.begin(), bytes.end()));
    }
  }
  return rendered;
}

// The steps run twice on separate file systems, so they must keep nothing between runs. The lists
// are compared element by element, so `after` has to follow the order of Render: "f/a=old" stands
// before "f/e/".
struct Case {
  const char* name;
  Loss loss;
  std::function<void(platform::FileSystem&)> steps;
  std::vector<std::string> after;  // Render after the power loss
};

// Writes straight into the memory, before any crash file system is put over it, so these files
// count as no change and no loss takes them back.
void PrepareDurableFiles(MemoryFileSystem& memory) {
  memory.WriteWholeFile("/f/a", "old");
  memory.WriteWholeFile("/g/b", "b");
  memory.MakeFolders("/f/e/");
}

// The steps over a fresh file system, then a power loss right after them.
std::vector<std::string> AfterPowerLoss(const Case& c) {
  int changes = 0;
  {
    MemoryFileSystem memory;
    PrepareDurableFiles(memory);
    // With 0 as the change to die at, this one never dies, and the steps run to their end.
    CrashFileSystem counting(0, c.loss, CrashFileSystem::Ending::throwKilled, memory);
    c.steps(counting);
    changes = counting.Changes();
  }
  MemoryFileSystem memory;
  PrepareDurableFiles(memory);
  // Made beneath the crash file system and only for the second run, so it does not upset the
  // count.
  memory.MakeFolders("/elsewhere/");
  // Dies at a sync of a folder the steps never touch, so that the sync itself changes nothing.
  CrashFileSystem files(changes + 1, c.loss, CrashFileSystem::Ending::throwKilled, memory);
  const auto end = RunUntilKilled(files, [&] {
    c.steps(files);
    // If the steps made n changes, this sync is change n + 1, the one at which the file system
    // dies. The loss thus falls after the last step.
    files.SyncFolder("/elsewhere");
    return 0;
  });
  // Catches a second run with fewer changes than the first: nothing would be killed, and Render
  // would show a tree from which nothing was taken back.
  EXPECT_TRUE(end.killed) << c.name;
  std::vector<std::string> rendered = Render(memory);
  // No expected list names the helper folder. It has to be there, since erase may not be given
  // end().
  rendered.erase(std::find(rendered.begin(), rendered.end(), "elsewhere/"));
  return rendered;
}

TEST(CrashFileSystem, APowerLossTakesBackWhatNoFlushOrFolderSyncMadeDurable) {
  const std::vector<std::string> before = {"f/", "f/a=old", "f/e/", "g/", "g/b=b"};
  const Case cases[] = {
      // The data of a file whose name lasts.
      {"a killed process loses nothing",
       Loss::none,
       [](platform::FileSystem& fs) {
         // Not flushed and not synced, yet kept: when only the process dies, the system still
         // holds what it was given.
         Make(fs, "/f/new", "new", /*flush=*/false);
         ASSERT_TRUE(fs.Rename("/f/a", "/g/a"));
         ASSERT_TRUE(fs.RemoveFile("/g/b"));
         ASSERT_TRUE(fs.MakeFolder("/f/n"));
       },
       {"f/", "f/e/", "f/n/", "f/new=new", "g/", "g/a=old"}},
      {"unflushed writes are lost",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         Write(fs, "/f/a", kWrite, 0, "1234", /*flush=*/true);
         Write(fs, "/f/a", kWrite, 0, "xx", false);
         // The two unflushed writes would make "xxyyy" of "1234". Both go, and the flushed "1234"
         // remains.
         Write(fs, "/f/a", kWrite, 2, "yyy", false);
       },
       {"f/", "f/a=1234", "f/e/", "g/", "g/b=b"}},
      {"a disk out of order keeps each file's newest write",
       Loss::allButTheNewest,
       [](platform::FileSystem& fs) {
         Write(fs, "/f/a", kWrite, 0, "1234", /*flush=*/true);
         Write(fs, "/f/a", kWrite, 0, "xx", false);
         // Only the write at 0 is lost. The newest one lands on the flushed "1234" from offset 2:
         // "12" and then "yyy".
         Write(fs, "/f/a", kWrite, 2, "yyy", false);
       },
       {"f/", "f/a=12yyy", "f/e/", "g/", "g/b=b"}},
      // New names.
      {"a new file flushed but its folder not synced vanishes", Loss::unflushedWrites,
       [](platform::FileSystem& fs) { Make(fs, "/f/new", "new"); }, before},
      {"a new file flushed and its folder synced stays",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         Make(fs, "/f/new", "new");
         fs.SyncFolder("/f");
       },
       {"f/", "f/a=old", "f/e/", "f/new=new", "g/", "g/b=b"}},
      {"a new file whose folder was synced but which was never flushed stays, empty",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         Make(fs, "/f/new", "new", /*flush=*/false);
         // Makes the name durable but not the bytes, hence "f/new=" with nothing after it.
         fs.SyncFolder("/f");
       },
       {"f/", "f/a=old", "f/e/", "f/new=", "g/", "g/b=b"}},
      {"'\\' and a trailing separator name the same folder",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         Make(fs, "/f/new", "new");
         fs.SyncFolder("\\f\\");
       },
       {"f/", "f/a=old", "f/e/", "f/new=new", "g/", "g/b=b"}},
      // Renames.
      {"a rename over a file, its folder not synced, gives both names back",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         Make(fs, "/f/a.tmp", "new");
         fs.SyncFolder("/f");
         // The sync before this made a.tmp durable, so undoing the rename brings back a.tmp with
         // "new" as well as the old "a".
         ASSERT_TRUE(fs.Rename("/f/a.tmp", "/f/a"));
       },
       {"f/", "f/a=old", "f/a.tmp=new", "f/e/", "g/", "g/b=b"}},
      {"a rename over a file whose folder was synced lasts",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         Make(fs, "/f/a.tmp", "new");
         fs.SyncFolder("/f");
         ASSERT_TRUE(fs.Rename("/f/a.tmp", "/f/a"));
         fs.SyncFolder("/f");
       },
       {"f/", "f/a=new", "f/e/", "g/", "g/b=b"}},
      {"a rename to another folder is undone while one of the two is not synced",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         ASSERT_TRUE(fs.Rename("/f/a", "/g/b"));
         // The new place is synced but the old one is not. The rename is undone as a whole: /g/b
         // gets its own "b" back, and the file does not show up under both names.
         fs.SyncFolder("/g");
       },
       before},
      {"a rename to another folder lasts once both are synced",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         ASSERT_TRUE(fs.Rename("/f/a", "/g/b"));
         fs.SyncFolder("/g");
         fs.SyncFolder("/f");
       },
       {"f/", "f/e/", "g/", "g/b=old"}},
      {"a new file renamed before its folder was synced vanishes", Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         Make(fs, "/f/x.tmp", "new");
         // Neither name was ever synced, so undoing the rename leaves nothing to go back to.
         ASSERT_TRUE(fs.Rename("/f/x.tmp", "/f/x"));
       },
       before},
      // Removals.
      {"a removal not synced is undone, with the bytes the file's flushes made durable",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         Write(fs, "/f/a", kWrite, 0, "new", /*flush=*/true);
         // The file reads "new+lost" when it is removed, but only its first three bytes were
         // flushed, so it comes back as "new".
         Write(fs, "/f/a", kWrite, 3, "+lost", false);
         ASSERT_TRUE(fs.RemoveFile("/f/a"));
       },
       {"f/", "f/a=new", "f/e/", "g/", "g/b=b"}},
      {"a removal whose folder was synced lasts",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         ASSERT_TRUE(fs.RemoveFile("/f/a"));
         fs.SyncFolder("/f");
       },
       {"f/", "f/e/", "g/", "g/b=b"}},
      {"a folder removed without a sync of its parent comes back", Loss::unflushedWrites,
       [](platform::FileSystem& fs) { ASSERT_TRUE(fs.RemoveFolder("/f/e")); }, before},
      // New folders.
      {"a new folder not synced in its parent vanishes with what is below it, synced or not",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         ASSERT_TRUE(fs.MakeFolder("/f/n"));
         ASSERT_TRUE(fs.MakeFolder("/f/n/m"));
         Make(fs, "/f/n/x", "x");
         Make(fs, "/f/n/m/y", "y");
         fs.SyncFolder("/f/n/m");
         // Both syncs reach only what lies inside /f/n. The entry for n itself belongs to /f,
         // which is never synced, so the whole branch goes.
         fs.SyncFolder("/f/n");
       },
       before},
      {"a new folder synced in its parent stays, with what its own syncs made durable",
       Loss::unflushedWrites,
       [](platform::FileSystem& fs) {
         ASSERT_TRUE(fs.MakeFolder("/f/n"));
         Make(fs, "/f/n/x", "x");
         Make(fs, "/f/n/y", "y");
         fs.SyncFolder("/f/n/");
         // Made after the sync of /f/n. The later sync of /f keeps the folder n but does not reach
         // down to the names in it, so z is lost while x and y stay.
         Make(fs, "/f/n/z", "z");
         fs.SyncFolder("/f");
       },
       {"f/", "f/a=old", "f/e/", "f/n/", "f/n/x=x", "f/n/y=y", "g/", "g/b=b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AfterPowerLoss(c), c.after) << c.name;
}

}  // namespace
