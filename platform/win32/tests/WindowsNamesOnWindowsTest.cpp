// The reading of platform/WindowsNames.h held against the system itself: every path of the table
// that the reading accepts, written through the file layer, lands on the file the reading says
// it means (letter case, separators, trailing dots and blanks and all).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/File.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/WindowsNameRows.h"
#include "platform/win32/WideText.h"

namespace platform {
namespace {

using namespace open_flags;
using testing_support::ScratchFolder;

bool IsAscii(const std::string& path) {
  return std::all_of(path.begin(), path.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(WindowsNamesOnWindows, EveryAcceptedPathLandsOnTheFileItsKeyNames) {
  // The names are GBK: only code page 936 spells the double-byte ones as they are meant.
  const bool gbk = ::GetACP() == 936;
  for (const testing_support::WindowsNameRow& row : testing_support::WindowsNameRows()) {
    if (row.fault != WindowsNameFault::none || !row.exactOnWindows) continue;
    if (!gbk && !IsAscii(row.path)) continue;
    SCOPED_TRACE(row.name);
    ScratchFolder scratch;
    const std::string key = scratch / row.key;
    // The folders as the key names them; the path must find them in its own spelling.
    std::filesystem::create_directories(
        std::filesystem::path(win32::PathToWide(key)).parent_path());
    {
      File written;
      ASSERT_TRUE(written.Open(scratch / row.path, modeCreate | modeWrite | shareExclusive));
      written.Write(row.name, std::char_traits<char>::length(row.name));
    }
    File read;
    ASSERT_TRUE(read.Open(key, modeRead | shareDenyNone)) << "nothing at the key " << row.key;
    std::string bytes(static_cast<std::size_t>(read.GetLength()), '\0');
    bytes.resize(read.Read(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, row.name);
  }
}

}  // namespace
}  // namespace platform
