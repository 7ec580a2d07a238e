// What a stored path means on Windows: the one reading that the check and mkpatch use on both
// builds, so that the native and the Windows program accept and refuse the same names.
#include <gtest/gtest.h>

#include <string>

#include "platform/WindowsNames.h"
#include "platform/testing/WindowsNameRows.h"

namespace {

using platform::WindowsNameFault;

// A path as the failure message shows it: bytes outside printable ASCII as \xNN.
std::string Shown(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      shown += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
    }
  }
  return shown + "\"";
}

TEST(WindowsNames, EveryPathOfTheTableReadsAsWindowsReadsIt) {
  for (const testing_support::WindowsNameRow& row : testing_support::WindowsNameRows()) {
    const platform::WindowsPath read = platform::ReadWindowsPath(row.path);
    EXPECT_EQ(read.fault, row.fault)
        << row.name << ": " << Shown(row.path) << " " << platform::DescribeFault(read.fault);
    EXPECT_EQ(read.key, row.key) << row.name << ": " << Shown(row.path) << " means "
                                 << Shown(read.key);
  }
}

TEST(WindowsNames, EveryFaultIsDescribed) {
  for (const testing_support::WindowsNameRow& row : testing_support::WindowsNameRows()) {
    const std::string_view text = platform::DescribeFault(row.fault);
    EXPECT_FALSE(text.empty()) << row.name;
    if (row.fault != WindowsNameFault::none) {
      EXPECT_NE(text, platform::DescribeFault(WindowsNameFault::none)) << row.name;
    }
  }
}

TEST(WindowsNames, TrailingDotsAndBlanksAreFoundInEveryComponent) {
  const struct {
    const char* path;
    bool found;
  } rows[] = {
      {"Docs/x.", true},     {"Docs/x ", true},     {"Data./x", true},  {"Data \\x", true},
      {"a/b.txt", false},    {"./a/../b", false},   {"a..b/.c", false}, {"Docs/x.y", false},
      {"\xCB\xB5./x", true}, {"\xDF\x5C/x", false},  // 運 followed by '/': a trail byte, no dot
  };
  for (const auto& row : rows) {
    EXPECT_EQ(platform::HasTrailingDotOrBlank(row.path), row.found) << Shown(row.path);
  }
}

TEST(WindowsNames, ShortNamesAreRecognisedByTheirForm) {
  const struct {
    const char* component;
    bool shortName;
  } rows[] = {
      {"PATCH0~1.JOU", true},
      {"READM~12", true},
      {"AB12CD~1.UPD", true},
      {"~1", true},
      {"PATCH0~.JOU", false},
      {"PATCH0~1.JOUR", false},
      {"README~12", false},
      {"PATCH0~1X.JOU", false},
      {"A~1.B.C", false},
      {"readme.txt", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(platform::LooksLikeShortName(row.component), row.shortName) << row.component;
  }
}

}  // namespace
