// What the Win32 layer adds beyond the file contract: the system's share modes, the system's own
// words in file errors, the free space of a volume, the registry value, the log's place, GBK text,
// paths the ANSI code page cannot spell, and the process's own facts.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "platform/FileFailure.h"
#include "platform/FolderPath.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/testing/TestFiles.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Handles.h"

namespace platform {
namespace {

using namespace open_flags;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

constexpr uint32_t kReadShared = modeRead | shareDenyNone;                  // 0x40
constexpr uint32_t kCreateShared = modeCreate | modeWrite | shareDenyNone;  // 0x1041
constexpr uint32_t kCreateAlone = modeCreate | modeWrite;                   // 0x1001
constexpr uint32_t kUpdate = modeReadWrite | shareDenyWrite;                // 0x22
constexpr uint32_t kProbeWrite = modeWrite | shareExclusive;                // 0x11

// The share-mode tests look for refusals, by holders of this process's own: waiting for them to
// let go (HeldFileRetryLimit) would only make the tests slow.
class NoWaitingForHeldFiles {
 public:
  NoWaitingForHeldFiles() { SetHeldFileRetryLimit(std::chrono::milliseconds(0)); }
  ~NoWaitingForHeldFiles() { SetHeldFileRetryLimit(kDefaultHeldFileRetryLimit); }
  NoWaitingForHeldFiles(const NoWaitingForHeldFiles&) = delete;
  NoWaitingForHeldFiles& operator=(const NoWaitingForHeldFiles&) = delete;
};

TEST(Win32ShareModes, EachHolderLetsInExactlyWhatItsShareModeAllows) {
  const struct {
    const char* name;
    uint32_t held;
    uint32_t other;
    bool opens;
  } cases[] = {
      {"exclusive holder shuts out readers", kProbeWrite, kReadShared, false},
      {"exclusive holder shuts out writers", kProbeWrite, kUpdate, false},
      {"compat holder behaves as exclusive", kCreateAlone | modeNoTruncate, kReadShared, false},
      {"deny-write holder lets readers in", kUpdate, kReadShared, true},
      {"deny-write holder shuts out a second updater", kUpdate, kUpdate, false},
      {"deny-write holder shuts out the client probe", kUpdate, kProbeWrite, false},
      {"deny-write holder shuts out a truncating create", kUpdate, kCreateShared, false},
      {"deny-none reader lets an updater in", kReadShared, kUpdate, true},
      {"deny-none reader shuts out the exclusive probe", kReadShared, kProbeWrite, false},
      {"deny-read holder shuts out readers", modeWrite | shareDenyRead, kReadShared, false},
  };
  const NoWaitingForHeldFiles noWaiting;
  ScratchFolder scratch;
  const std::string path = scratch / "archive";
  for (const auto& c : cases) {
    WriteWholeFile(path, "data");
    File holder, other;
    ASSERT_TRUE(holder.Open(path, c.held)) << c.name;
    EXPECT_EQ(other.Open(path, c.other), c.opens) << c.name;
    other.Close();
    holder.Close();
    EXPECT_EQ(testing_support::ReadWholeFile(path).size(), 4u) << c.name << ": file changed";
  }
}

TEST(Win32Files, CreateNewMakesAFileOnlyWhereThereIsNone) {
  ScratchFolder scratch;
  const std::string path = scratch / "journal";
  const uint32_t createNew = modeCreate | modeCreateNew | modeReadWrite;
  File file;
  ASSERT_TRUE(file.Open(path, createNew)) << "no file yet";
  file.Write("mine", 4);
  file.Close();
  EXPECT_FALSE(file.Open(path, createNew)) << "the file exists";
  EXPECT_FALSE(file.Open(path, createNew | modeNoTruncate)) << "the file exists";
  EXPECT_EQ(testing_support::ReadWholeFile(path).size(), 4u) << "a refused create kept it whole";
}

TEST(Win32ShareModes, AClientHoldingItsExecutableMakesTheProbeFail) {
  const NoWaitingForHeldFiles noWaiting;
  ScratchFolder scratch;
  const std::string client = scratch / "Client.exe";
  WriteWholeFile(client, "MZ");
  HANDLE running = ::CreateFileA(client.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  File probe;
  EXPECT_FALSE(probe.Open(client, kProbeWrite));
  ::CloseHandle(running);
  EXPECT_TRUE(probe.Open(client, kProbeWrite)) << "the client has ended";
}

// A program that holds a file sharing reading and writing but not deletion lets a writer in,
// and keeps a rename over the file out: the open for replacing fails where the rename would, and
// succeeds once the holder has let go or where the holder shares deletion. (Whether a rename then
// replaces a file still open with deletion shared is the system's own: Windows with its newer
// rename semantics does, older versions and Wine refuse it while any handle is open.)
TEST(Win32ShareModes, AnOpenForReplacingFailsWhereTheRenameOverTheFileWould) {
  const NoWaitingForHeldFiles noWaiting;
  ScratchFolder scratch;
  const std::string target = scratch / "Client.dll";
  const std::string staged = scratch / "Client.dll.new";
  const uint32_t kWriteShared = modeWrite | shareDenyNone;
  const struct {
    const char* name;
    DWORD holderShares;
    bool replaceable;
  } cases[] = {
      {"held sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"held sharing deletion too", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
  };
  for (const auto& c : cases) {
    WriteWholeFile(target, "old");
    WriteWholeFile(staged, "new");
    win32::UniqueHandle holder(::CreateFileW(win32::PathToWide(target).c_str(),
                                             GENERIC_READ | GENERIC_WRITE, c.holderShares, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid()) << c.name;
    File probe;
    EXPECT_TRUE(probe.Open(target, kWriteShared)) << c.name << ": a writer gets in";
    probe.Close();
    EXPECT_EQ(probe.Open(target, kWriteShared | modeReplace), c.replaceable) << c.name;
    probe.Close();
    if (!c.replaceable) {
      EXPECT_FALSE(SystemFileSystem().Rename(staged, target))
          << c.name << ": the rename the open foresees";
    }
    holder.Reset();
    EXPECT_TRUE(probe.Open(target, kWriteShared | modeReplace)) << c.name << ": let go";
    probe.Close();
  }
}

// Wine's own functions, which Windows does not have.
bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A rename through the open handle (a file opened with modeReplace) is refused where the rename by
// name is: by a folder there, by a target another opener holds without sharing deletion (named as
// held), and on Windows by a read-only target (Wine's rename of an open file replaces one; the
// update never gets there, since an existing target must first open for writing). The renamed
// file stays at its name with its bytes, closed, and the target as it was.
TEST(Win32Files, ARenameThroughTheOpenHandleIsRefusedWhereTheRenameByNameIs) {
  const NoWaitingForHeldFiles noWaiting;
  ScratchFolder scratch;
  const std::string staged = scratch / "a.dat.updating";
  const std::string target = scratch / "a.dat";
  const struct {
    const char* name;
    std::function<void()> setUp;     // makes the target
    std::function<void()> tearDown;  // lets go of it again
    FailureKind kind;
    bool windowsOnly;
  } cases[] = {
      {"a read-only target",
       [&] {
         WriteWholeFile(target, "old");
         ::SetFileAttributesW(win32::PathToWide(target).c_str(), FILE_ATTRIBUTE_READONLY);
       },
       [&] {
         ::SetFileAttributesW(win32::PathToWide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
         ::DeleteFileW(win32::PathToWide(target).c_str());
       },
       FailureKind::accessDenied, true},
      {"a folder at the target", [&] { ASSERT_TRUE(SystemFileSystem().MakeFolder(target)); },
       [&] { ::RemoveDirectoryW(win32::PathToWide(target).c_str()); }, FailureKind::accessDenied,
       false},
  };
  for (const auto& c : cases) {
    if (c.windowsOnly && UnderWine()) continue;
    c.setUp();
    File file;
    ASSERT_TRUE(file.Open(staged, kCreateShared | modeCreateNew | modeReplace)) << c.name;
    file.Write("new", 3);
    ClearLastFileFailure();
    EXPECT_FALSE(file.CloseRenamingTo(target)) << c.name;
    EXPECT_EQ(LastFileFailure().kind, c.kind) << c.name << ": " << LastFileFailure().Describe();
    EXPECT_EQ(LastFileFailure().operation, "rename") << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
    EXPECT_EQ(testing_support::ReadWholeFile(staged), testing_support::Bytes({'n', 'e', 'w'}))
        << c.name;
    c.tearDown();
    ASSERT_TRUE(SystemFileSystem().RemoveFile(staged)) << c.name;
  }

  WriteWholeFile(target, "old");
  {
    win32::UniqueHandle holder(::CreateFileW(win32::PathToWide(target).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
    File file;
    ASSERT_TRUE(file.Open(staged, kCreateShared | modeCreateNew | modeReplace));
    file.Write("new", 3);
    EXPECT_FALSE(file.CloseRenamingTo(target)) << "a target held without sharing deletion";
    EXPECT_EQ(LastFileFailure().kind, FailureKind::held) << LastFileFailure().Describe();
    EXPECT_EQ(LastFileFailure().path, target);
  }
  EXPECT_EQ(testing_support::ReadWholeFile(target), testing_support::Bytes({'o', 'l', 'd'}));
  File file;
  ASSERT_TRUE(file.Open(staged, modeWrite | shareDenyNone | modeReplace));
  EXPECT_TRUE(file.CloseRenamingTo(target)) << "let go: " << LastFileFailure().Describe();
  EXPECT_EQ(testing_support::ReadWholeFile(target), testing_support::Bytes({'n', 'e', 'w'}));
}

TEST(Win32FileErrors, ReasonIsTheSystemsEnglishTextWithoutLineBreak) {
  ScratchFolder scratch;
  WriteWholeFile(scratch / "f", "short");
  File file;
  ASSERT_TRUE(file.Open(scratch / "f", kReadShared));
  const struct {
    const char* name;
    std::function<void()> fail;
    DWORD error;
  } cases[] = {
      {"write to a file opened for reading", [&] { file.Write("x", 1); }, ERROR_ACCESS_DENIED},
      {"seek before the start", [&] { file.Seek(-100, SeekFrom::end); }, ERROR_NEGATIVE_SEEK},
  };
  for (const auto& c : cases) {
    try {
      c.fail();
      ADD_FAILURE() << c.name << " did not throw";
    } catch (const FileError& e) {
      EXPECT_EQ(e.reason(), win32::SystemErrorText(c.error)) << c.name;
      EXPECT_EQ(e.reason().find_first_of("\r\n"), std::string::npos) << c.name;
      EXPECT_NE(e.reason().rfind("system error", 0), 0u) << c.name << ": no system text";
      EXPECT_EQ(e.path(), scratch / "f") << c.name;
    }
  }
  const std::string missing = win32::SystemErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_NE(missing.rfind("system error", 0), 0u) << missing;
  EXPECT_EQ(win32::SystemErrorText(0xDEADBEEF), "system error 3735928559")
      << "a code the system has no text for";
}

// A refusal carries the system's words twice: in English, and in the user's own language in GBK
// for the message boxes (the same words under an English locale; run again under a Chinese one).
// An error thrown by an open file carries them too, with its kind.
TEST(Win32FileErrors, ARefusalCarriesItsKindAndTheUsersOwnWordsInGbk) {
  auto userWords = [](DWORD error) {
    wchar_t text[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, LANG_USER_DEFAULT, text, 512, nullptr);
    while (length > 0 &&
           (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) {
      --length;
    }
    return length == 0 ? win32::SystemErrorText(error)
                       : win32::WideToGbk(std::wstring_view(text, length));
  };
  ScratchFolder scratch;
  File file;
  ClearLastFileFailure();
  ASSERT_FALSE(file.Open(scratch / "missing", kReadShared));
  const FileFailure& failure = LastFileFailure();
  EXPECT_EQ(failure.code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(failure.kind, FailureKind::notFound);
  EXPECT_EQ(failure.reason, win32::SystemErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(failure.localReason, userWords(ERROR_FILE_NOT_FOUND))
      << "user language " << std::hex << ::GetUserDefaultLangID();
  std::cout << "local reason under language " << std::hex << ::GetUserDefaultLangID() << ": "
            << GbkToUtf8(failure.localReason) << "\n";

  WriteWholeFile(scratch / "f", "short");
  ASSERT_TRUE(file.Open(scratch / "f", kReadShared));
  try {
    file.Write("x", 1);
    ADD_FAILURE() << "a write to a file opened for reading";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FailureKind::accessDenied);
    EXPECT_EQ(e.code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(e.localReason(), userWords(ERROR_ACCESS_DENIED));
    EXPECT_EQ(e.Failure().Describe(), e.what());
  }
}

class RegistrySetting : public ::testing::Test {
 protected:
  // A key of this test's own, so a real installation's value is never touched.
  const std::string key_ = "Software\\QuillTest" + std::to_string(::GetCurrentProcessId());

  void TearDown() override { ::RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str()); }
  void Store(DWORD type, const std::string& data) {
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExA(opened, "CurrentPath", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
    ::RegCloseKey(opened);
  }
  std::optional<std::string> Read() { return ReadUserSetting(key_, "CurrentPath", 512); }
};

TEST_F(RegistrySetting, ValueIsTheTextUpToNulOfAtMost512Bytes) {
  EXPECT_EQ(Read(), std::nullopt) << "no key";
  Store(REG_BINARY, "x");
  ::RegDeleteKeyValueA(HKEY_CURRENT_USER, key_.c_str(), "CurrentPath");
  EXPECT_EQ(Read(), std::nullopt) << "no value";
  const struct {
    const char* name;
    DWORD type;
    std::string stored;
    std::optional<std::string> read;
  } cases[] = {
      {"text with its NUL", REG_SZ, std::string("C:\\Games\\Quill\0", 15), "C:\\Games\\Quill"},
      {"binary data is text too", REG_BINARY, "D:\\Quill", "D:\\Quill"},
      {"text stops at the first NUL", REG_BINARY, std::string("D:\\Q\0junk", 8), "D:\\Q"},
      {"a line break is kept", REG_BINARY, "D:\\Q\r\n", "D:\\Q\r\n"},
      {"empty", REG_BINARY, "", ""},
      {"512 bytes fit", REG_BINARY, std::string(512, 'a'), std::string(512, 'a')},
      {"513 bytes do not", REG_BINARY, std::string(513, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    Store(c.type, c.stored);
    EXPECT_EQ(Read(), c.read) << c.name;
  }
}

// A value the ANSI code page cannot spell comes back as a wide root that leads to the folder; one
// it can spell comes back in ANSI, as the byte interface gave it.
TEST_F(RegistrySetting, TextValueTheAnsiCodePageCannotSpellStillLeadsToItsFolder) {
  if (::GetACP() == 936 || ::GetACP() == CP_UTF8) GTEST_SKIP() << "the code page spells 游戏";
  ScratchFolder scratch;
  const std::wstring folder = win32::PathToWide(scratch.path()) + L"\\\x6E38\x620F";  // 游戏
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  HKEY opened = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(opened, L"CurrentPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(opened);

  const std::optional<std::string> read = Read();
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0], win32::kWideRootMark);
  EXPECT_EQ(win32::PathToWide(*read), folder);
  File file;
  ASSERT_TRUE(file.Open(*read + "\\Data/new.txt", kCreateShared) ||
              (SystemFileSystem().MakeFolder(*read + "\\Data") &&
               file.Open(*read + "\\Data/new.txt", kCreateShared)));
  file.Write("x", 1);
  file.Close();
  EXPECT_NE(::GetFileAttributesW((folder + L"\\Data\\new.txt").c_str()), INVALID_FILE_ATTRIBUTES);

  Store(REG_SZ, std::string("C:\\caf\xE9\0", 8));  // café in the Western code page
  EXPECT_EQ(Read(), "C:\\caf\xE9");
}

// The free space of the temp folder's volume, told for the folder itself, for a file (asked about
// through its folder), and for a folder and a file whose names the ANSI code page cannot spell.
TEST(Win32Files, FreeSpaceIsToldForTheTempFolderAndWhatIsInIt) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  ASSERT_GT(length, 0u);
  ASSERT_LE(length, static_cast<DWORD>(MAX_PATH));
  FileSystem& fs = SystemFileSystem();
  const std::optional<uint64_t> tempFolder = fs.FreeSpaceOf(win32::WideToPath(temp));
  ASSERT_TRUE(tempFolder) << "the temp folder";
  EXPECT_GT(*tempFolder, 0u);

  ScratchFolder scratch;
  WriteWholeFile(scratch / "f", "x");
  const std::string wide = win32::WideToPath(win32::PathToWide(scratch.path()) + L"\\\x6E38\x620F");
  ASSERT_TRUE(fs.MakeFolder(wide));
  File file;
  ASSERT_TRUE(file.Open(wide + "\\a.txt", kCreateShared));
  file.Close();
  for (const std::string& path : {scratch.path(), scratch / "f", wide, wide + "\\a.txt"}) {
    const std::optional<uint64_t> told = fs.FreeSpaceOf(path);
    EXPECT_TRUE(told && *told > 0) << path;
  }
  EXPECT_EQ(fs.FreeSpaceOf(scratch / "missing"), std::nullopt);
  EXPECT_EQ(fs.FreeSpaceOf(wide + "\\missing"), std::nullopt);
}

// Scratch space is a temporary file in the folder that only this process holds and that the
// system deletes when it goes: a second opener is shut out while it lives, and nothing is left in
// the folder after. A folder that is not there refuses it, recorded as such.
TEST(Win32Files, ScratchSpaceIsHeldAloneAndGoneWithItsRange) {
  ScratchFolder scratch;
  FileSystem& fs = SystemFileSystem();
  const auto namesIn = [](const std::string& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((win32::PathToWide(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
  };
  {
    std::unique_ptr<WritableRange> range = fs.MapScratch(scratch.path(), 3 << 20);
    ASSERT_NE(range, nullptr) << LastFileFailure().Describe();
    std::fill(range->data(), range->data() + range->size(), uint8_t{0xA5});
    const std::vector<std::wstring> names = namesIn(scratch.path());
    ASSERT_EQ(names.size(), 1u) << "the temporary file, by a name of its own";
    File other;
    EXPECT_FALSE(
        other.Open(win32::WideToPath(win32::PathToWide(scratch.path()) + L"\\" + names.front()),
                   modeRead | shareDenyNone | modeNoWait))
        << "nobody else opens it";
  }
  EXPECT_TRUE(namesIn(scratch.path()).empty()) << "deleted with its range";

  ClearLastFileFailure();
  EXPECT_EQ(fs.MapScratch(scratch / "missing", 4096), nullptr);
  EXPECT_EQ(LastFileFailure().kind, FailureKind::notFound) << LastFileFailure().Describe();
  EXPECT_EQ(LastFileFailure().operation, "make scratch space in");
}

// Paths: ANSI as the byte interfaces read them; a wide root only for what ANSI cannot spell, and
// a file error names such a path in the program's text encoding.
TEST(Win32Paths, WideRootsCarryWhatTheAnsiCodePageCannotSpell) {
  if (::GetACP() == 936 || ::GetACP() == CP_UTF8) GTEST_SKIP() << "the code page spells 游戏";
  EXPECT_EQ(win32::WideToPath(L"C:\\Games\\Quill"), "C:\\Games\\Quill");
  EXPECT_EQ(win32::WideToPath(L"C:\\caf\xE9"), "C:\\caf\xE9");
  const std::string root = win32::WideToPath(L"C:\\\x6E38\x620F");
  EXPECT_EQ(root,
            "\x01"
            "C:\\\xE6\xB8\xB8\xE6\x88\x8F\x01");
  // What follows the root is ANSI, as names from packages always were.
  EXPECT_EQ(win32::PathToWide(root + "\\caf\xE9.txt"), L"C:\\\x6E38\x620F\\caf\xE9.txt");
  EXPECT_EQ(win32::PathToWide(root.substr(0, 4)), L"C:\\") << "a folder above the root";
  EXPECT_EQ(win32::PathForDisplay(root + "\\a.txt"), "C:\\\xD3\xCE\xCF\xB7\\a.txt")
      << "游戏 in GBK";

  ScratchFolder scratch;
  const std::string folder =
      win32::WideToPath(win32::PathToWide(scratch.path()) + L"\\\x6E38\x620F");
  ASSERT_TRUE(SystemFileSystem().MakeFolder(folder));
  EXPECT_TRUE(SystemFileSystem().Exists(folder));
  File file;
  ASSERT_TRUE(file.Open(folder + "\\a.txt", kCreateShared));
  file.Write("abc", 3);
  file.Close();
  EXPECT_TRUE(SystemFileSystem().Rename(folder + "\\a.txt", folder + "\\b.txt"));
  ASSERT_TRUE(file.Open(folder + "\\b.txt", kReadShared));
  EXPECT_EQ(file.GetLength(), 3u);
  file.Close();
  EXPECT_TRUE(SystemFileSystem().RemoveFile(folder + "\\b.txt"));
  EXPECT_FALSE(SystemFileSystem().Exists(folder + "\\b.txt"));
}

// A wide root is UTF-8, whose bytes never pair up in the ANSI code page: the UTF-8 of 運
// (E9 81 8B) before a '\' would, under 936, read as E9 81 and 8B 5C.
TEST(Win32Paths, SeparatorsInsideAWideRootAreSeparators) {
  const std::string root =
      "\x01"
      "C:\\\xE9\x81\x8B\x01";
  EXPECT_EQ(SeparatorPositions(root + "\\Data\\a"), (std::vector<std::size_t>{3, 8, 13}));
  EXPECT_EQ(FolderOf(root + "\\a"), root + "\\");
}

// A folder ending in 運 (DF 5C in GBK) is the folder 運 under a Chinese code page, and the folder
// 'ß' with the separator after it under a Western one: each finds its files where the system
// puts them.
TEST(Win32Paths, AFolderEndingInATrailByte0x5CIsFoundWhereTheCodePagePutsIt) {
  ScratchFolder scratch;
  std::string folder = win32::WideToPath(win32::PathToWide(scratch.path()) + L"\\Docs");
  ASSERT_TRUE(SystemFileSystem().MakeFolder(folder));
  folder += "\\\xDF\x5C";
  ASSERT_TRUE(CreateFolderPath(SystemFileSystem(), folder + "\\"));
  std::string target = folder;
  EnsureTrailingSeparator(target);
  File file;
  ASSERT_TRUE(file.Open(target + "a.txt", kCreateShared)) << target;
  file.Close();
  const std::wstring inside =
      ::GetACP() == 936 ? L"\\Docs\\\x904B\\a.txt" : L"\\Docs\\\xDF\\a.txt";  // 運, ß
  EXPECT_NE(::GetFileAttributesW((win32::PathToWide(scratch.path()) + inside).c_str()),
            INVALID_FILE_ATTRIBUTES)
      << "code page " << ::GetACP();
}

// Sets an environment variable of the process (or removes it, for nothing) while it lives, and
// puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    wchar_t old[2048];
    const DWORD length = ::GetEnvironmentVariableW(name, old, 2048);
    if (length > 0 && length < 2048) saved_ = std::wstring(old, length);
    Set(value);
  }
  ~ScopedVariable() { Set(saved_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::wstring>& value) {
    ::SetEnvironmentVariableW(name_, value ? value->c_str() : nullptr);
  }

  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

// LOCALAPPDATA when it is a path from a root, else the known folder of local application data,
// which exists: a relative value would put the log in the folder the patch runs in.
TEST(LogPlace, IsTheUsersLocalApplicationData) {
  const std::string kTail = "\\Quill\\updater.log";
  std::optional<std::string> known;
  {
    const ScopedVariable unset(L"LOCALAPPDATA", std::nullopt);
    known = log::DefaultPath();
  }
  ASSERT_TRUE(known);
  ASSERT_TRUE(known->ends_with(kTail)) << *known;
  const std::wstring knownFolder =
      win32::PathToWide(known->substr(0, known->size() - kTail.size()));
  EXPECT_TRUE(knownFolder.size() > 3 && knownFolder[1] == L':') << *known;
  EXPECT_NE(::GetFileAttributesW(knownFolder.c_str()), INVALID_FILE_ATTRIBUTES) << *known;

  const struct {
    const char* name;
    std::wstring value;
    std::string path;
  } rows[] = {
      {"a drive's folder", L"D:\\Users\\p\\Local", "D:\\Users\\p\\Local" + kTail},
      {"with a separator at its end", L"D:\\Local\\", "D:\\Local" + kTail},
      {"a network share", L"\\\\server\\p\\Local", "\\\\server\\p\\Local" + kTail},
      {"the current drive's folder", L"/tmp/local", "/tmp/local" + kTail},
      {"empty", L"", *known},
      {"relative", L"Local", *known},
      {"relative to a drive's current folder", L"D:Local", *known},
  };
  for (const auto& row : rows) {
    const ScopedVariable set(L"LOCALAPPDATA", row.value);
    EXPECT_EQ(log::DefaultPath(), row.path) << row.name;
  }
}

// A folder whose name the ANSI code page cannot spell comes as a wide root, where the log opens.
TEST(LogPlace, ALocalApplicationDataTheAnsiCodePageCannotSpellTakesTheLog) {
  if (::GetACP() == 936 || ::GetACP() == CP_UTF8) GTEST_SKIP() << "the code page spells 游戏";
  ScratchFolder scratch;
  const std::wstring folder = win32::PathToWide(scratch.path()) + L"\\\x6E38\x620F";  // 游戏
  const ScopedVariable set(L"LOCALAPPDATA", folder);
  const std::optional<std::string> path = log::DefaultPath();
  ASSERT_TRUE(path);
  EXPECT_EQ((*path)[0], win32::kWideRootMark);
  EXPECT_EQ(win32::PathToWide(*path), folder + L"\\Quill\\updater.log");
  ASSERT_TRUE(log::Open(*path));
  log::Line("in 游戏");
  log::Close();
  EXPECT_NE(::GetFileAttributesW((folder + L"\\Quill\\updater.log").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST(Win32Text, GbkRoundTripsAndBadBytesAreMarked) {
  EXPECT_EQ(GbkToUtf8("\xBD\xE2\xD1\xB9\xCD\xEA\xB1\xCF"), "解压完毕");
  EXPECT_EQ(Utf8ToGbk("更新完毕"), "\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF");
  EXPECT_EQ(GbkToUtf8("ok"), "ok");
  EXPECT_EQ(GbkToUtf8("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(GbkToUtf8("\xB8\xFC\xD0"), "更\xEF\xBF\xBD") << "a cut-off character";
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"), "a?") << "a character GBK lacks";
  EXPECT_EQ(win32::GbkToWide("Tarnwick\xD7\xD4\xB6\xAF\xB8\xFC\xD0\xC2"),
            L"Tarnwick\x81EA\x52A8\x66F4\x65B0");
  EXPECT_EQ(win32::WideToGbk(L"\x786E\x5B9A"), "\xC8\xB7\xB6\xA8");
}

// The title is the name as the system reads it, in UTF-8 for the box's caption, whatever the code
// page: 更新补丁 is GBK under 936 and a wide root under 1252; Päivitys the other way round.
TEST(Win32Process, TitleReadsRightInEveryCodePage) {
  const struct {
    const wchar_t* path;
    const char* title;
  } cases[] = {
      {L"C:\\Games\\\x66F4\x65B0\x8865\x4E01.exe", "更新补丁"},
      {L"C:\\Games\\P\xE4ivitys.exe", "P\xC3\xA4ivitys"},
      {L"C:\\\x6E38\x620F\\\x904B\\patch.exe", "patch"},  // 游戏\運\patch.exe
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplicationTitleOf(win32::WideToPath(c.path)), c.title) << "code page " << ::GetACP();
  }
}

TEST(Win32Process, TitleIsTheExecutablesNameWithoutExtension) {
  std::string path = ModulePath();
  for (char& c : path)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(path.ends_with("\\platform_tests.exe")) << path;
  EXPECT_EQ(ApplicationTitle(), "platform_tests");
  EXPECT_NE(CommandLine().find("platform_tests"), std::string::npos) << CommandLine();
}

}  // namespace
}  // namespace platform
