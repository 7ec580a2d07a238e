// What the POSIX layer adds beyond the file contract: a full disk, the free space of a volume of
// known size, the flush of many files (an fsync each where syncfs is not trusted), the setting
// file that stands in for the registry, the log's place, GBK text, and the process's own facts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/WaitingPipe.h"

namespace platform {
namespace {

using testing_support::Bytes;
using testing_support::ReadWholeFile;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

// A write the system refuses (here: past the process's file size limit) throws in the system's
// own words.
TEST(PosixFiles, ARefusedWriteIsReportedInTheSystemsWords) {
  ScratchFolder scratch;
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, savedAction;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedAction), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  File file;
  bool thrown = false;
  std::string what;
  if (file.Open(scratch / "f", open_flags::modeCreate | open_flags::modeWrite)) {
    try {
      file.Write("12345678", 8);
    } catch (const FileError& e) {
      thrown = true;
      what = e.what();
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &savedAction, nullptr);
  EXPECT_TRUE(thrown) << "a write past the limit must throw";
  EXPECT_EQ(what, "cannot write " + (scratch / "f") + ": File too large");
}

// Symbolic links: one the player made to an existing file is followed; a new file is never made
// or written through one, dangling or not.
TEST(PosixFiles, NewFilesAreNeverMadeThroughALink) {
  ScratchFolder scratch;
  WriteWholeFile(scratch / "outside", "outside");
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"a link to an existing file", scratch / "outside"},
      {"a dangling link", scratch / "nowhere"},
  };
  using namespace open_flags;
  for (const auto& link : links) {
    SCOPED_TRACE(link.name);
    const std::string name = scratch / "link";
    ::unlink(name.c_str());
    ASSERT_EQ(::symlink(link.target.c_str(), name.c_str()), 0);
    File file;
    EXPECT_FALSE(file.Open(name, modeCreate | modeCreateNew | modeWrite | shareDenyNone));
    EXPECT_FALSE(file.Open(name, modeCreate | modeCreateNew | modeWrite));

    ASSERT_TRUE(CreateFresh(file, name, modeCreate | modeWrite | shareDenyNone));
    file.Write("new", 3);
    file.Close();
    struct stat st;
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link must be replaced by a file of its own";
    EXPECT_EQ(ReadWholeFile(scratch / "outside"), Bytes({'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_FALSE(testing_support::PathExists(scratch / "nowhere")) << "made through the link";
  }

  // The archive a player moved elsewhere and linked back keeps working.
  ASSERT_EQ(::symlink((scratch / "outside").c_str(), (scratch / "kept").c_str()), 0);
  File file;
  ASSERT_TRUE(file.Open(scratch / "kept", modeReadWrite | shareDenyWrite));
  EXPECT_EQ(file.GetLength(), 7u);
  file.Write("O", 1);
  file.Close();
  EXPECT_EQ(ReadWholeFile(scratch / "outside"), Bytes({'O', 'u', 't', 's', 'i', 'd', 'e'}));
}

// KindAt looks at a link itself, dangling or not, and never at what it leads to; a pipe or a
// device is no file. RemoveFile takes a link itself, also one to a folder.
TEST(PosixFiles, KindAtTellsLinksAndPipesAndRemoveFileTakesALinkItself) {
  ScratchFolder scratch;
  WriteWholeFile(scratch / "outside", "outside");
  ASSERT_EQ(::mkdir((scratch / "folder").c_str(), 0777), 0);
  testing_support::WaitingPipe pipe(scratch / "pipe");
  FileSystem& fs = SystemFileSystem();
  EXPECT_EQ(fs.KindAt(scratch / "pipe"), EntryKind::other);
  EXPECT_EQ(fs.KindAt(testing_support::NullDevicePath()), EntryKind::other);
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"a link to a file", scratch / "outside"},
      {"a link to a folder", scratch / "folder"},
      {"a dangling link", scratch / "nowhere"},
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link.name);
    const std::string name = scratch / "link";
    ASSERT_EQ(::symlink(link.target.c_str(), name.c_str()), 0);
    EXPECT_EQ(fs.KindAt(name), EntryKind::link);
    EXPECT_TRUE(fs.RemoveFile(name));
    EXPECT_EQ(fs.KindAt(name), EntryKind::none);
  }
  EXPECT_EQ(ReadWholeFile(scratch / "outside"), Bytes({'o', 'u', 't', 's', 'i', 'd', 'e'}));
  EXPECT_EQ(fs.KindAt(scratch / "folder"), EntryKind::folder);
}

TEST(PosixFiles, CreateFreshReplacesAPipeAtTheNameWithoutOpeningIt) {
  ScratchFolder scratch;
  testing_support::WaitingPipe pipe(scratch / "name");
  File file;
  ASSERT_TRUE(CreateFresh(file, scratch / "name", open_flags::modeCreate | open_flags::modeWrite));
  file.Close();
  struct stat st;
  ASSERT_EQ(::lstat((scratch / "name").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A tmpfs of 4 MiB mounted at `path` (made here) for as long as this lives, where this process
// has the right to mount.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::string path) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0700) != 0 ||
        ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      why_ = std::string("cannot mount a tmpfs of 4 MiB (") + std::strerror(errno) +
             "): this takes root with the right to mount";
    }
  }
  ~SmallTmpfs() {
    if (mounted()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

// On a volume of known size the free space is the volume's own figure, to the page: a 4 MiB tmpfs
// tells 4 MiB, a mebibyte less once a mebibyte is written, nothing once a write ran out of room,
// and all of it again once the file is gone.
TEST(PosixFiles, FreeSpaceOfASmallTmpfsFollowsWhatItsFilesTake) {
  ScratchFolder scratch;
  const std::string volume = scratch / "tmpfs";
  const SmallTmpfs tmpfs(volume);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
  constexpr uint64_t kSize = 4 << 20;
  constexpr std::size_t kMebibyte = 1 << 20;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  FileSystem& fs = SystemFileSystem();
  auto expectAbout = [&](const std::string& path, uint64_t expected, const char* when) {
    const std::optional<uint64_t> told = fs.FreeSpaceOf(path);
    ASSERT_TRUE(told) << when;
    EXPECT_LE(*told, expected + page) << when;
    EXPECT_GE(*told + page, expected) << when;
  };

  expectAbout(volume, kSize, "empty");
  const std::vector<uint8_t> mebibyte(kMebibyte, 'x');
  File file;
  ASSERT_TRUE(file.Open(volume + "/f", open_flags::modeCreate | open_flags::modeWrite));
  file.Write(mebibyte.data(), mebibyte.size());
  file.Flush();
  expectAbout(volume, kSize - kMebibyte, "a mebibyte written");
  expectAbout(volume + "/f", kSize - kMebibyte, "asked through the file");
  bool full = false;
  for (int i = 0; i < 8 && !full; ++i) {
    try {
      file.Write(mebibyte.data(), mebibyte.size());
    } catch (const FileError&) {
      full = true;
    }
  }
  ASSERT_TRUE(full) << "the volume never ran out of room";
  EXPECT_EQ(fs.FreeSpaceOf(volume), 0u) << "full";
  file.Close();
  ASSERT_TRUE(fs.RemoveFile(volume + "/f"));
  expectAbout(volume, kSize, "the file removed");
}

// Scratch space is a file in the folder that nobody sees: nothing new is listed there while it
// lives or after. Its blocks are taken when it is made, so a volume without room for all of it
// refuses it then, as a full disk (and not with a fault when a page is first written), and the
// room comes back when it goes. A folder that is not there refuses it too.
TEST(PosixFiles, ScratchSpaceNamesNothingAndTakesItsRoomWhenMade) {
  ScratchFolder scratch;
  FileSystem& fs = SystemFileSystem();
  const auto namesIn = [](const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  };
  WriteWholeFile(scratch / "kept.txt", "kept");
  const std::set<std::string> before = namesIn(scratch.path());
  {
    std::unique_ptr<WritableRange> range = fs.MapScratch(scratch.path(), 5 << 20);
    ASSERT_NE(range, nullptr) << LastFileFailure().Describe();
    std::memset(range->data(), 0xA5, range->size());
    EXPECT_EQ(namesIn(scratch.path()), before) << "while it lives";
  }
  EXPECT_EQ(namesIn(scratch.path()), before) << "once it is gone";

  ClearLastFileFailure();
  EXPECT_EQ(fs.MapScratch(scratch / "missing", 4096), nullptr);
  EXPECT_EQ(LastFileFailure().kind, FailureKind::notFound);
  EXPECT_EQ(LastFileFailure().Describe(), "cannot make scratch space in " + (scratch / "missing") +
                                              ": No such file or directory");

  const std::string volume = scratch / "tmpfs";
  const SmallTmpfs tmpfs(volume);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
  const uint64_t empty = fs.FreeSpaceOf(volume).value_or(0);
  ClearLastFileFailure();
  EXPECT_EQ(fs.MapScratch(volume, 8 << 20), nullptr) << "more than the volume holds";
  EXPECT_EQ(LastFileFailure().kind, FailureKind::noSpace) << LastFileFailure().Describe();
  EXPECT_EQ(LastFileFailure().operation, "make scratch space in");
  EXPECT_EQ(fs.FreeSpaceOf(volume), empty) << "a refused range keeps none of the room";
  {
    std::unique_ptr<WritableRange> range = fs.MapScratch(volume, 2 << 20);
    ASSERT_NE(range, nullptr) << LastFileFailure().Describe();
    EXPECT_LE(fs.FreeSpaceOf(volume).value_or(0), empty - (2 << 20)) << "its room taken at once";
    std::memset(range->data(), 1, range->size());
  }
  EXPECT_EQ(fs.FreeSpaceOf(volume), empty) << "its room given back";
  EXPECT_TRUE(namesIn(volume).empty());
}

// The flush of many files trusts one syncfs only where the file system commits on it.
TEST(PosixFlush, SyncfsIsTrustedOnlyOnFileSystemsKnownToCommitOnIt) {
  const struct {
    const char* name;
    long type;
    bool trusted;
  } types[] = {
      {"ext2, ext3, ext4", 0xEF53, true},
      {"XFS", 0x58465342, true},
      {"Btrfs", 0x9123683E, true},
      {"tmpfs", 0x01021994, true},
      {"FUSE (ntfs-3g, exFAT, encrypted folders)", 0x65735546, false},
      {"NFS", 0x6969, false},
      {"CIFS", static_cast<long>(0xFF534D42), false},
      {"SMB2", static_cast<long>(0xFE534D42), false},
      {"exFAT", 0x2011BAB0, false},
      {"FAT", 0x4D44, false},
      {"overlayfs", 0x794C7630, false},
      {"a type nobody knows", 0x12345678, false},
  };
  for (const auto& type : types)
    EXPECT_EQ(SyncfsCommitsFiles(type.type), type.trusted) << type.name;
  // f_type is signed where it is 32 bits wide.
  EXPECT_TRUE(SyncfsCommitsFiles(static_cast<int32_t>(0x9123683E))) << "Btrfs, sign-extended";
}

// More files than one pass keeps on their way at once, made in a scratch folder.
std::vector<std::string> ManySmallFiles(const ScratchFolder& scratch) {
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    paths.push_back(scratch / ("f" + std::to_string(i)));
    WriteWholeFile(paths.back(), "bytes " + std::to_string(i));
  }
  return paths;
}

// FlushFiles, or a flush batch given every path and finished.
bool FlushAll(FileSystem& files, const std::vector<std::string>& paths, bool batch) {
  if (!batch) return files.FlushFiles(paths);
  const std::unique_ptr<FlushBatch> flushes = files.StartFlushBatch();
  for (const std::string& path : paths)
    flushes->Add(path);
  return flushes->Finish();
}

ino_t InodeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// On a file system whose syncfs is not trusted (as on a FUSE mount, which answers syncfs with
// success and syncs nothing), every file is flushed with an fsync of its own; where syncfs is
// trusted, none is. Both for FlushFiles and the flush batch.
TEST(PosixFlush, WhereSyncfsIsNotTrustedEveryFileIsFsynced) {
  ScratchFolder scratch;
  const std::vector<std::string> paths = ManySmallFiles(scratch);
  std::multiset<ino_t> everyFile;
  for (const std::string& path : paths) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    everyFile.insert(st.st_ino);
  }
  for (const bool trusted : {false, true}) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::string(trusted ? "syncfs trusted" : "syncfs not trusted") +
                   (batch ? ", flush batch" : ", FlushFiles"));
      std::multiset<ino_t> fsynced;  // the batch's thread's until Finish returns
      FlushCalls calls;
      calls.syncfsCommitsFiles = [trusted](long) { return trusted; };
      calls.fsync = [&fsynced](int fd) {
        fsynced.insert(InodeOf(fd));
        return ::fsync(fd);
      };
      const std::unique_ptr<FileSystem> files = MakePosixFileSystem(calls);
      EXPECT_TRUE(FlushAll(*files, paths, batch));
      EXPECT_EQ(fsynced, trusted ? std::multiset<ino_t>{} : everyFile);
    }
  }
}

TEST(PosixFlush, AFailedFsyncFailsTheFlushNamingItsFile) {
  ScratchFolder scratch;
  const std::vector<std::string> paths = ManySmallFiles(scratch);
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "flush batch" : "FlushFiles");
    int calls = 0;
    FlushCalls failing;
    failing.syncfsCommitsFiles = [](long) { return false; };
    failing.fsync = [&calls](int fd) {
      if (++calls == 3) {
        errno = EIO;
        return -1;
      }
      return ::fsync(fd);
    };
    const std::unique_ptr<FileSystem> files = MakePosixFileSystem(failing);
    try {
      FlushAll(*files, paths, batch);
      ADD_FAILURE() << "the failed fsync went unreported";
    } catch (const FileError& error) {
      EXPECT_STREQ(error.what(), ("cannot flush " + paths[2] + ": Input/output error").c_str());
    }
  }
}

class SettingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", scratch_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::optional<std::string> Read() {
    return ReadUserSetting("Software\\Quill", "CurrentPath", 512);
  }

  ScratchFolder scratch_;
  std::optional<std::string> saved_;
};

TEST_F(SettingFile, ValueIsTheTextUpToNulWithoutOneTrailingLineBreak) {
  EXPECT_EQ(Read(), std::nullopt) << "no folder: the key cannot be opened";
  ::mkdir((scratch_ / "Quill").c_str(), 0777);
  EXPECT_EQ(Read(), std::nullopt) << "no file: the value is missing";
  const struct {
    std::string stored;
    std::optional<std::string> read;
  } cases[] = {
      {"/games/x", "/games/x"},
      {"/games/x\n", "/games/x"},
      {"/games/x\r\n", "/games/x"},
      {"/games/x\n\n", "/games/x\n"},
      {std::string("/games/x\0junk", 13), "/games/x"},
      {"", ""},
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    WriteWholeFile(scratch_ / "Quill/CurrentPath", c.stored);
    EXPECT_EQ(Read(), c.read) << "stored: " << c.stored.substr(0, 20);
  }
}

TEST_F(SettingFile, APipeInPlaceOfTheValueIsAMissingValueAtOnce) {
  ::mkdir((scratch_ / "Quill").c_str(), 0777);
  testing_support::WaitingPipe pipe(scratch_ / "Quill/CurrentPath");
  EXPECT_EQ(Read(), std::nullopt);
}

// Sets an environment variable (or removes it, for nothing) while it lives, and puts back what
// was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(saved_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> saved_;
};

// Only absolute values count, as the XDG base directory rules say: a relative one would put the
// log in the folder the patch runs in, the installation.
TEST(LogPlace, IsTheStateFolderOfTheXdgRulesAndAbsoluteOnly) {
  const struct {
    const char* name;
    std::optional<std::string> state;
    std::optional<std::string> home;
    std::optional<std::string> path;
  } rows[] = {
      {"XDG_STATE_HOME set", "/x/state", "/home/p", "/x/state/Quill/updater.log"},
      {"XDG_STATE_HOME unset", std::nullopt, "/home/p", "/home/p/.local/state/Quill/updater.log"},
      {"XDG_STATE_HOME empty", "", "/home/p", "/home/p/.local/state/Quill/updater.log"},
      {"XDG_STATE_HOME relative", "state", "/home/p", "/home/p/.local/state/Quill/updater.log"},
      {"XDG_STATE_HOME without HOME", "/x/state", std::nullopt, "/x/state/Quill/updater.log"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"HOME empty", std::nullopt, "", std::nullopt},
      {"HOME relative", std::nullopt, "home/p", std::nullopt},
  };
  for (const auto& row : rows) {
    const ScopedVariable state("XDG_STATE_HOME", row.state), home("HOME", row.home);
    EXPECT_EQ(log::DefaultPath(), row.path) << row.name;
  }
}

TEST(Text, GbkRoundTripsAndBadBytesAreMarked) {
  EXPECT_EQ(GbkToUtf8("\xBD\xE2\xD1\xB9\xCD\xEA\xB1\xCF"), "解压完毕");
  EXPECT_EQ(Utf8ToGbk("更新完毕"), "\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF");
  EXPECT_EQ(GbkToUtf8("ok"), "ok");
  EXPECT_EQ(GbkToUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Process, KnowsItsOwnExecutableAndCommandLine) {
  std::string path = ModulePath();
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(ApplicationTitle(), path.substr(path.find_last_of('/') + 1));
  EXPECT_NE(CommandLine().find("platform_tests"), std::string::npos) << CommandLine();
}

}  // namespace
}  // namespace platform
