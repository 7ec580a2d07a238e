// The update dialog's template and icon as the built updater carries them, read back from its
// resources field by field.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "app/resources/ResourceIds.h"

namespace {

// Reads a template's words in order; strings and ordinals as the template stores them.
class TemplateReader {
 public:
  explicit TemplateReader(const BYTE* at) : at_(at) {}
  WORD Word() { return Take<WORD>(); }
  DWORD Dword() { return Take<DWORD>(); }
  short Short() { return Take<short>(); }
  BYTE Byte() { return Take<BYTE>(); }
  // A string, or "#N" for an ordinal, or "" for none.
  std::wstring NameOrOrdinal() {
    const WORD first = Word();
    if (first == 0) return L"";
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring text(1, static_cast<wchar_t>(first));
    for (WORD c = Word(); c != 0; c = Word())
      text.push_back(static_cast<wchar_t>(c));
    return text;
  }
  std::wstring Text() {
    std::wstring text;
    for (WORD c = Word(); c != 0; c = Word())
      text.push_back(static_cast<wchar_t>(c));
    return text;
  }
  void AlignToDword() {
    while (reinterpret_cast<uintptr_t>(at_) % 4)
      ++at_;
  }
  void Skip(std::size_t bytes) { at_ += bytes; }

 private:
  template <typename T>
  T Take() {
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  const BYTE* at_;
};

struct Control {
  DWORD id;
  std::wstring windowClass;
  std::wstring text;
  short x, y, cx, cy;
  DWORD style;
};

// "1009 static 7,7 261x18 50020000 <text>", with the predefined classes' ordinals (0x80 a button,
// 0x82 a static control) and any letter case of a class name read as the same class.
std::string Describe(const Control& c) {
  std::wstring windowClass = c.windowClass == L"#128"   ? L"button"
                             : c.windowClass == L"#130" ? L"static"
                                                        : c.windowClass;
  for (wchar_t& ch : windowClass)
    ch = static_cast<wchar_t>(std::towlower(ch));
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %d,%d %dx%d %08lX ", c.x, c.y, c.cx, c.cy,
                static_cast<unsigned long>(c.style));
  std::string text;
  for (wchar_t ch : c.text)
    text += ch < 0x80 ? std::string(1, static_cast<char>(ch)) : "U+" + std::to_string(ch);
  return std::to_string(c.id) + " " + std::string(windowClass.begin(), windowClass.end()) +
         numbers + text;
}

class UpdaterResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ::LoadLibraryExA(UPDATER_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { ::FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

TEST_F(UpdaterResources, DialogTemplateIsTheExtendedTemplateOfItsTable) {
  static_assert(kChineseSimplified == 2052);
  HRSRC found = ::FindResourceExW(module_, MAKEINTRESOURCEW(5) /* RT_DIALOG */,
                                  MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), kChineseSimplified);
  ASSERT_NE(found, nullptr) << "dialog 102 in language 2052";
  TemplateReader t(static_cast<const BYTE*>(::LockResource(::LoadResource(module_, found))));
  EXPECT_EQ(t.Word(), 1) << "dlgVer";
  EXPECT_EQ(t.Word(), 0xFFFF) << "an extended template";
  t.Dword();  // help id
  EXPECT_EQ(t.Dword(), 0u) << "extended style";
  EXPECT_EQ(t.Dword(), 0x90C808C4u) << "style";
  const WORD count = t.Word();
  EXPECT_EQ(t.Short(), 0);
  EXPECT_EQ(t.Short(), 0);
  EXPECT_EQ(t.Short(), 275) << "width in dialog units";
  EXPECT_EQ(t.Short(), 89) << "height in dialog units";
  EXPECT_EQ(t.NameOrOrdinal(), L"") << "menu";
  EXPECT_EQ(t.NameOrOrdinal(), L"") << "window class";
  EXPECT_EQ(t.Text(), L"Tarnwick自动更新");
  EXPECT_EQ(t.Word(), 8) << "point size";
  t.Word();  // weight
  t.Byte();  // italic
  t.Byte();  // character set
  EXPECT_EQ(t.Text(), L"MS Sans Serif");

  std::vector<Control> controls;
  for (WORD i = 0; i < count; ++i) {
    t.AlignToDword();
    t.Dword();  // help id
    t.Dword();  // extended style
    Control c{};
    c.style = t.Dword();
    c.x = t.Short();
    c.y = t.Short();
    c.cx = t.Short();
    c.cy = t.Short();
    c.id = t.Dword();
    c.windowClass = t.NameOrOrdinal();
    c.text = t.NameOrOrdinal();
    t.Skip(t.Word());  // creation data
    controls.push_back(c);
  }
  const std::vector<Control> expected = {
      {IDC_INFO_LINE, L"static", L"更新信息", 7, 7, 261, 18, 0x50020000},
      {IDC_PROGRESS_BAR, L"msctls_progress32", L"", 7, 36, 261, 14, 0x50800001},
      {IDC_OK_BUTTON, L"button", L"确定", 113, 58, 50, 16, 0x58010000},
  };
  ASSERT_EQ(controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(Describe(controls[i]), Describe(expected[i]));
}

TEST_F(UpdaterResources, IconIsThere) {
  EXPECT_NE(::FindResourceW(module_, MAKEINTRESOURCEW(IDI_UPDATER), MAKEINTRESOURCEW(14)), nullptr)
      << "icon group 128";
}

}  // namespace
