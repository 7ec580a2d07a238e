// The update dialog's template, icon and manifest as the built updater carries them, read back from
// its resources field by field, and the version information of every program.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "app/resources/ResourceIds.h"
#include "app/resources/Version.h"

namespace {

// Reads a template's words in order; strings and ordinals as the template stores them.
class TemplateReader {
 public:
  // The bytes are borrowed and must outlive the reader. No length is carried, so callers must ask
  // for fields in their stored order and exact width; one wrong read shifts all that follow.
  explicit TemplateReader(const BYTE* at) : at_(at) {}
  WORD Word() { return Take<WORD>(); }
  DWORD Dword() { return Take<DWORD>(); }
  short Short() { return Take<short>(); }
  BYTE Byte() { return Take<BYTE>(); }
  // A string, or "#N" for an ordinal, or "" for none.
  std::wstring NameOrOrdinal() {
    // The first word decides the kind. A zero is the whole field, 0xFFFF announces one more word,
    // and anything else is already the first character. So FFFF 0082 gives "#130", and 004F 004B
    // 0000 gives "OK".
    const WORD first = Word();
    if (first == 0) return L"";
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring text(1, static_cast<wchar_t>(first));
    for (WORD c = Word(); c != 0; c = Word())
      text.push_back(static_cast<wchar_t>(c));
    return text;
  }
  // For fields that can only be strings, where 0xFFFF has no special meaning. The terminator is
  // consumed too, which leaves the position on the next field.
  std::wstring Text() {
    std::wstring text;
    for (WORD c = Word(); c != 0; c = Word())
      text.push_back(static_cast<wchar_t>(c));
    return text;
  }
  // Rounds up the address itself, not the offset from the template's start; the two agree only
  // when the template begins on a 4-byte boundary. An address ending in 6 moves by two, one ending
  // in 8 stays.
  void AlignToDword() {
    while (reinterpret_cast<uintptr_t>(at_) % 4)
      ++at_;
  }
  void Skip(std::size_t bytes) { at_ += bytes; }

 private:
  // Fields follow each other without regard to their own alignment, so the value is copied out
  // instead of being read through a cast pointer.
  template <typename T>
  T Take() {
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  const BYTE* at_;
};

// Used for the controls read and for those expected; the expected table fills it by position, so
// the order of the members matters.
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
  // NameOrOrdinal writes ordinals in decimal, so 0x80 arrives as "#128" and 0x82 as "#130". Any
  // other ordinal stays as it is.
  std::wstring windowClass = c.windowClass == L"#128"   ? L"button"
                             : c.windowClass == L"#130" ? L"static"
                                                        : c.windowClass;
  for (wchar_t& ch : windowClass)
    ch = static_cast<wchar_t>(std::towlower(ch));
  // At worst four shorts of six characters, eight hex digits and six separators make 38
  // characters, which fit with the terminator.
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %d,%d %dx%d %08lX ", c.x, c.y, c.cx, c.cy,
                static_cast<unsigned long>(c.style));
  // Characters from 0x80 up become "U+" and their code in decimal, which keeps failure messages in
  // ASCII: 确 (0x786E) is written as U+30830.
  std::string text;
  for (wchar_t ch : c.text)
    text += ch < 0x80 ? std::string(1, static_cast<char>(ch)) : "U+" + std::to_string(ch);
  return std::to_string(c.id) + " " + std::string(windowClass.begin(), windowClass.end()) +
         numbers + text;
}

class UpdaterResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the updater's code does not run and its imports are not resolved; only its
    // resources are looked up.
    module_ = ::LoadLibraryExA(UPDATER_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  // Pointers from LockResource point into this mapping, so no test may keep one beyond its body.
  void TearDown() override { ::FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

TEST_F(UpdaterResources, DialogTemplateIsTheExtendedTemplateOfItsTable) {
  // MAKELANGID places the sublanguage above the low ten bits: 2 << 10 | 4 is 2052, the number in
  // the message below.
  static_assert(kChineseSimplified == 2052);
  // RT_DIALOG changes its character type with the UNICODE setting; the number through
  // MAKEINTRESOURCEW fits the wide call either way.
  HRSRC found = ::FindResourceExW(module_, MAKEINTRESOURCEW(5) /* RT_DIALOG */,
                                  MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), kChineseSimplified);
  // Fatal, because the reader would otherwise start from a null pointer.
  ASSERT_NE(found, nullptr) << "dialog 102 in language 2052";
  TemplateReader t(static_cast<const BYTE*>(::LockResource(::LoadResource(module_, found))));
  // From here the reads follow the extended template's layout. Fields that are not checked must
  // still be read, or the later ones would not line up.
  EXPECT_EQ(t.Word(), 1) << "dlgVer";
  EXPECT_EQ(t.Word(), 0xFFFF) << "an extended template";
  t.Dword();  // help id
  EXPECT_EQ(t.Dword(), 0u) << "extended style";
  // The bit 0x40 in this style is DS_SETFONT, which is why font fields follow the caption and can
  // be read below.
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
    // Each control starts on a 4-byte boundary, while the strings before it may end two bytes
    // short of one.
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
    // Word() steps over the count before Skip moves past the bytes it counts, so a count of zero
    // leaves the position at the end of the control.
    t.Skip(t.Word());  // creation data
    controls.push_back(c);
  }
  // Compared by position, so a changed order of controls fails as well. The button's style
  // includes WS_DISABLED (0x08000000): it starts disabled, and RunPatch waits for it to be enabled
  // before pressing it.
  const std::vector<Control> expected = {
      {IDC_INFO_LINE, L"static", L"更新信息", 7, 7, 261, 18, 0x50020000},
      {IDC_PROGRESS_BAR, L"msctls_progress32", L"", 7, 36, 261, 14, 0x50800001},
      {IDC_OK_BUTTON, L"button", L"确定", 113, 58, 50, 16, 0x58010000},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists by the expected size.
  ASSERT_EQ(controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(Describe(controls[i]), Describe(expected[i]));
}

TEST_F(UpdaterResources, IconIsThere) {
  EXPECT_NE(::FindResourceW(module_, MAKEINTRESOURCEW(IDI_UPDATER), MAKEINTRESOURCEW(14)), nullptr)
      << "icon group 128";
}

TEST_F(UpdaterResources, ManifestRunsAsInvokerWithCommonControls6DpiAwareOnNamedWindows) {
  HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "manifest 1 (RT_MANIFEST)";
  // The length comes from SizeofResource because resource data need not end in a zero character.
  const std::string manifest(
      static_cast<const char*>(::LockResource(::LoadResource(module_, found))),
      ::SizeofResource(module_, found));
  // These are literal substring searches: other spacing or attribute order in the manifest fails
  // here even if its meaning is the same.
  for (const char* part : {
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(publicKeyToken="6595b64144ccf1df")", ">true</dpiAware>", ">system</dpiAwareness>",
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

// One text of a version resource's Chinese (PRC), UTF-16 string table.
std::wstring VersionText(const std::vector<BYTE>& info, const wchar_t* name) {
  // The value found lies inside `info` and is copied before returning. A missing or empty text
  // gives "", so the caller's comparison fails and shows the difference. In the path, 0804 is
  // language 2052 and 04B0 is code page 1200.
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
  if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ProgramVersions, EveryProgramNamesItselfTheProductAndOneVersion) {
  struct Program {
    const char* path;
    const wchar_t* fileName;
    const wchar_t* description;
  };
  const Program programs[] = {
      {UPDATER_PATH, L"updater.exe", L"Tarnwick\u81EA\u52A8\u66F4\u65B0"},
      {MKPATCH_PATH, L"mkpatch.exe", L"Tarnwick patch builder"},
      {QLP_PATH, L"qlp.exe", L"Tarnwick resource archive tool"},
  };
  for (const Program& program : programs) {
    SCOPED_TRACE(program.path);
    const DWORD size = ::GetFileVersionInfoSizeA(program.path, nullptr);
    ASSERT_NE(size, 0u) << "no version information";
    // Must stay alive and unchanged while `fixed` is used, because VerQueryValueW returns pointers
    // into it.
    std::vector<BYTE> info(size);
    ASSERT_TRUE(::GetFileVersionInfoA(program.path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const DWORD numbers[] = {UPDATER_VERSION_NUMBERS};
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(numbers[1], numbers[0]));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(numbers[3], numbers[2]));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // Widened one char at a time, which is correct only while the version text is ASCII.
    const std::string text = UPDATER_VERSION_TEXT;
    const std::wstring version(text.begin(), text.end());
    EXPECT_EQ(VersionText(info, L"FileVersion"), version);
    EXPECT_EQ(VersionText(info, L"ProductVersion"), version);
    EXPECT_EQ(VersionText(info, L"ProductName"), L"Tarnwick\u81EA\u52A8\u66F4\u65B0");
    EXPECT_EQ(VersionText(info, L"FileDescription"), program.description);
    EXPECT_EQ(VersionText(info, L"OriginalFilename"), program.fileName);
  }
}

}  // namespace
