#include "platform/win32/WideText.h"

#include <windows.h>

#include <optional>

#include "platform/FolderPath.h"
#include "platform/Text.h"

namespace platform::win32 {
namespace {

constexpr UINT kGbkCodePage = 936;
constexpr wchar_t kReplacement = 0xFFFD;

// One character of GBK is one byte below 0x80, or a lead byte 0x81..0xFE and a trail byte.
bool ConvertOne(const char* at, int length, wchar_t* out) {
  return ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, at, length, out, 1) == 1;
}

std::string WideToCodePage(std::wstring_view wide, UINT codePage) {
  if (wide.empty()) return {};
  const int count = static_cast<int>(wide.size());
  // Only the ANSI code pages take a default character; UTF-8 refuses one.
  const char* defaultChar = codePage == CP_UTF8 ? nullptr : "?";
  int length =
      ::WideCharToMultiByte(codePage, 0, wide.data(), count, nullptr, 0, defaultChar, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, 0, wide.data(), count, out.data(), length, defaultChar, nullptr);
  return out;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int count = static_cast<int>(utf8.size());
  int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), count, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), count, out.data(), length);
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  return WideToCodePage(wide, CP_UTF8);
}

// Character by character, so that one bad byte costs one U+FFFD and the rest still reads.
std::wstring GbkToWide(std::string_view gbk) {
  std::wstring out;
  out.reserve(gbk.size());
  std::size_t i = 0;
  while (i < gbk.size()) {
    const auto byte = static_cast<unsigned char>(gbk[i]);
    wchar_t c = 0;
    if (byte < 0x80) {
      out.push_back(static_cast<wchar_t>(byte));
      i += 1;
    } else if (byte >= 0x81 && byte <= 0xFE && i + 1 < gbk.size() &&
               ConvertOne(gbk.data() + i, 2, &c)) {
      out.push_back(c);
      i += 2;
    } else {
      out.push_back(kReplacement);
      i += 1;
    }
  }
  return out;
}

// A character beyond the 16-bit range (a surrogate pair) is one character GBK cannot hold, so it
// becomes one '?', not two.
std::string WideToGbk(std::wstring_view wide) {
  std::wstring characters;
  characters.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
                      wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
    characters.push_back(pair ? L'?' : wide[i]);
    if (pair) ++i;
  }
  return WideToCodePage(characters, kGbkCodePage);
}

namespace {

std::wstring AnsiToWide(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int count = static_cast<int>(ansi.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), count, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), count, out.data(), length);
  return out;
}

// The ANSI spelling of `wide`, when the code page holds every character exactly (no best fit, no
// default character).
std::optional<std::string> ExactAnsi(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  if (::GetACP() == CP_UTF8) return WideToCodePage(wide, CP_UTF8);
  const int count = static_cast<int>(wide.size());
  BOOL usedDefault = FALSE;
  const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), count,
                                           nullptr, 0, nullptr, &usedDefault);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), count, out.data(), length,
                        nullptr, &usedDefault);
  if (usedDefault || AnsiToWide(out) != wide) return std::nullopt;
  return out;
}

}  // namespace

std::wstring PathToWide(std::string_view path) {
  if (path.empty() || path[0] != kWideRootMark) return AnsiToWide(path);
  const std::size_t end = path.find(kWideRootMark, 1);
  const std::string_view root = path.substr(1, end == std::string_view::npos ? path.npos : end - 1);
  std::wstring wide = Utf8ToWide(root);
  if (end != std::string_view::npos) wide += AnsiToWide(path.substr(end + 1));
  return wide;
}

std::string WideToPath(std::wstring_view wide) {
  if (std::optional<std::string> ansi = ExactAnsi(wide)) return *ansi;
  return kWideRootMark + WideToCodePage(wide, CP_UTF8) + kWideRootMark;
}

std::string PathForDisplay(const std::string& path) {
  if (path.empty() || path[0] != kWideRootMark) return path;
  const std::size_t end = path.find(kWideRootMark, 1);
  const std::string root = path.substr(1, end == std::string::npos ? path.npos : end - 1);
  return WideToGbk(Utf8ToWide(root)) + (end == std::string::npos ? "" : path.substr(end + 1));
}

}  // namespace platform::win32

namespace platform {

std::string GbkToUtf8(std::string_view gbk) {
  return win32::WideToCodePage(win32::GbkToWide(gbk), CP_UTF8);
}

std::string Utf8ToGbk(std::string_view utf8) {
  return win32::WideToGbk(win32::Utf8ToWide(utf8));
}

std::string PathToUtf8(std::string_view path) {
  return win32::WideToCodePage(win32::PathToWide(path), CP_UTF8);
}

// The ANSI code page is the one the byte interfaces read a name in: under a Chinese locale (936)
// 運 (DF 5C) is one character, under a Western one (1252) the same bytes are 'ß' and '\'.
bool IsLeadByte(char byte) {
  return ::IsDBCSLeadByte(static_cast<BYTE>(byte)) != 0;
}

std::size_t UnicodeRootLength(std::string_view path) {
  if (path.empty() || path[0] != win32::kWideRootMark) return 0;
  const std::size_t end = path.find(win32::kWideRootMark, 1);
  return end == std::string_view::npos ? path.size() : end + 1;
}

}  // namespace platform
