// Files held by another program: the file layer waits for a holder that lets go within the retry
// limit, and reports one that keeps the file past it as held, naming the file; the Restart
// Manager is asked who holds it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileFailure.h"
#include "platform/HeldFiles.h"
#include "platform/testing/TestFiles.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Win32Handles.h"

namespace platform {
namespace {

using namespace open_flags;
using std::chrono::milliseconds;
using testing_support::PathExists;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

// Another program (hold_file.exe) that holds `path` open sharing nothing, from the moment the
// constructor returns until `hold` has passed or Release is called.
class AnotherProgramHolds {
 public:
  AnotherProgramHolds(const std::string& path, milliseconds hold) : marker_(path + ".held") {
    std::string commandLine = "\"" HOLD_FILE_PATH "\" \"" + path + "\" \"" + marker_ + "\" " +
                              std::to_string(hold.count());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(HOLD_FILE_PATH, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info)) {
      throw std::runtime_error("cannot start " HOLD_FILE_PATH);
    }
    process_ = win32::UniqueHandle(info.hProcess);
    const win32::UniqueHandle thread(info.hThread);
    while (::GetFileAttributesA(marker_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (::WaitForSingleObject(process_.get(), 10) == WAIT_OBJECT_0) {
        throw std::runtime_error("hold_file ended before it held " + path);
      }
    }
  }
  ~AnotherProgramHolds() { Release(); }
  AnotherProgramHolds(const AnotherProgramHolds&) = delete;
  AnotherProgramHolds& operator=(const AnotherProgramHolds&) = delete;

  // Tells the program to let go, and waits until it has ended.
  void Release() {
    ::DeleteFileA(marker_.c_str());
    if (process_.valid()) ::WaitForSingleObject(process_.get(), 30'000);
    process_.Reset();
  }

 private:
  std::string marker_;
  win32::UniqueHandle process_;
};

class HeldFiles : public ::testing::Test {
 protected:
  ~HeldFiles() override { SetHeldFileRetryLimit(kDefaultHeldFileRetryLimit); }

  FileSystem& fs_ = SystemFileSystem();
  ScratchFolder scratch_;
  const std::string target_ = scratch_ / "Client.dll";
  const std::string staged_ = scratch_ / "Client.dll.new";
};

// A holder that lets go within the limit (a scanner, a client that is closing) is waited out: an
// open for writing, a rename over the file and its removal each succeed once it has. Refused at
// once without waiting, each shows that the file was still held when it began.
TEST_F(HeldFiles, AHolderThatLetsGoWithinTheLimitIsWaitedOut) {
  WriteWholeFile(target_, "old");
  WriteWholeFile(staged_, "new");
  const struct {
    const char* name;
    std::function<bool()> call;
  } calls[] = {
      {"an open for writing",
       [&] { return fs_.Open(target_, modeWrite | shareDenyNone) != nullptr; }},
      {"a rename over it through the open handle",
       [&] {
         const std::string other = staged_ + "2";
         File staged(fs_);
         return staged.Open(other, modeCreate | modeWrite | shareDenyNone | modeReplace) &&
                staged.CloseRenamingTo(target_);
       }},
      {"a rename over it", [&] { return fs_.Rename(staged_, target_); }},
      {"its removal", [&] { return fs_.RemoveFile(target_); }},
  };
  for (const auto& c : calls) {
    AnotherProgramHolds holder(target_, milliseconds(2000));
    SetHeldFileRetryLimit(milliseconds(0));
    EXPECT_FALSE(c.call()) << c.name << ": the file was let go before the test began";
    EXPECT_EQ(LastFileFailure().kind, FailureKind::held) << c.name;
    SetHeldFileRetryLimit(kDefaultHeldFileRetryLimit);
    EXPECT_TRUE(c.call()) << c.name << ": " << LastFileFailure().Describe();
  }
  EXPECT_FALSE(PathExists(staged_)) << "renamed over the target";
  EXPECT_FALSE(PathExists(target_)) << "removed at last";
}

// A holder that keeps the file past the limit: every call fails as held, naming the held file
// (for a rename, the target it holds), with the system's words for a sharing violation, and the
// file stays as it was. Who holds it is what the Restart Manager tells: on Windows the holder's
// name; Wine's tells none.
TEST_F(HeldFiles, AFileKeptPastTheLimitIsReportedAsHeldNamingTheHeldFile) {
  WriteWholeFile(target_, "old");
  WriteWholeFile(staged_, "new");
  SetHeldFileRetryLimit(milliseconds(1000));
  AnotherProgramHolds holder(target_, milliseconds(60'000));
  const struct {
    const char* name;
    std::function<bool()> call;
    const char* operation;
  } calls[] = {
      {"an open for reading",
       [&] { return fs_.Open(target_, modeRead | shareDenyNone) != nullptr; }, "open"},
      {"an open for writing",
       [&] { return fs_.Open(target_, modeWrite | shareDenyNone) != nullptr; }, "open"},
      {"a create over it",
       [&] { return fs_.Open(target_, modeCreate | modeWrite | shareDenyNone) != nullptr; },
       "create"},
      {"a rename over it", [&] { return fs_.Rename(staged_, target_); }, "rename"},
      {"a rename over it through the open handle",
       [&] {
         File staged(fs_);
         return staged.Open(staged_, modeWrite | shareDenyNone | modeReplace) &&
                staged.CloseRenamingTo(target_);
       },
       "rename"},
      {"its removal", [&] { return fs_.RemoveFile(target_); }, "remove"},
  };
  for (const auto& c : calls) {
    ClearLastFileFailure();
    EXPECT_FALSE(c.call()) << c.name;
    const FileFailure& failure = LastFileFailure();
    EXPECT_EQ(failure.kind, FailureKind::held) << c.name << ": " << failure.Describe();
    EXPECT_EQ(failure.operation, c.operation) << c.name;
    EXPECT_EQ(failure.path, target_) << c.name;
    EXPECT_EQ(failure.code, ERROR_SHARING_VIOLATION) << c.name;
    EXPECT_EQ(failure.reason, win32::SystemErrorText(ERROR_SHARING_VIOLATION)) << c.name;
  }

  const std::optional<std::vector<std::string>> holders = ProgramsHolding(target_);
  std::string told = holders ? "[" : "cannot tell";
  for (const std::string& name : holders.value_or(std::vector<std::string>{}))
    told += " " + name;
  if (holders) told += " ]";
  std::cout << "ProgramsHolding while hold_file.exe holds the file: " << told << "\n";
  RecordProperty("ProgramsHolding", told);
  if (holders && !holders->empty()) {
    const bool named = std::any_of(holders->begin(), holders->end(), [](std::string name) {
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name.find("hold_file") != std::string::npos;
    });
    EXPECT_TRUE(named) << "the holder is not among" << told;
  }

  holder.Release();
  EXPECT_EQ(testing_support::ReadWholeFile(target_), testing_support::Bytes({'o', 'l', 'd'}));
  const std::optional<std::vector<std::string>> none = ProgramsHolding(target_);
  EXPECT_TRUE(!none || none->empty()) << "nobody holds the file any more";
  EXPECT_TRUE(fs_.Rename(staged_, target_)) << "let go: " << LastFileFailure().Describe();
}

}  // namespace
}  // namespace platform
