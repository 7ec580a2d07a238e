/*
 * Turns a Win32 error code into the record that the file layer stores or throws. SystemFailure
 * joins the other functions' answers for one code: an English text, a text in the user's language
 * and a kind that code can branch on. Each text falls back step by step, the local one ending in
 * the English one and that one in the bare number.
 */
#include "platform/win32/SystemError.h"

#include <utility>

#include "platform/win32/WideText.h"

namespace platform::win32 {
namespace {

// System messages may hold inserts such as %1; no arguments are passed for them, so they must stay
// unexpanded.
constexpr DWORD kFormatFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// A template because the narrow and the wide text both end in a line break: "Access is
// denied.\r\n" loses its last two characters.
template <typename Text>
void TrimLineBreak(Text& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
}

}  // namespace

std::string SystemErrorText(DWORD error) {
  char buffer[512];
  DWORD length =
      ::FormatMessageA(kFormatFlags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       buffer, sizeof buffer, nullptr);
  // A system without English messages still has its own.
  if (length == 0)
    length = ::FormatMessageA(kFormatFlags, nullptr, error, 0, buffer, sizeof buffer, nullptr);
  // A failed call leaves length 0, so nothing is read from the unfilled buffer and the number is
  // used below.
  std::string text(buffer, length);
  TrimLineBreak(text);
  return text.empty() ? "system error " + std::to_string(error) : text;
}

// Through the wide function: the ANSI one would give the text in the system's code page, which
// need not be GBK.
std::string LocalSystemErrorText(DWORD error) {
  wchar_t buffer[512];
  // The size counts characters, not bytes: 1024 / 2 = 512.
  const DWORD length = ::FormatMessageW(kFormatFlags, nullptr, error, LANG_USER_DEFAULT, buffer,
                                        sizeof buffer / sizeof buffer[0], nullptr);
  std::wstring text(buffer, length);
  TrimLineBreak(text);
  return text.empty() ? SystemErrorText(error) : WideToGbk(text);
}

FailureKind FailureKindOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FailureKind::notFound;
    case ERROR_ACCESS_DENIED:
      return FailureKind::accessDenied;
    // The same two codes that IsHeld in Win32FileSystem.cpp waits on, so a retry that ran out of
    // time is reported as held.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FailureKind::held;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FailureKind::noSpace;
    case ERROR_FILENAME_EXCED_RANGE:
      return FailureKind::pathTooLong;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return FailureKind::noMemory;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FailureKind::exists;
    default:
      return FailureKind::other;
  }
}

FileFailure SystemFailure(std::string operation, std::string path, DWORD error) {
  return FileFailure{std::move(operation),        std::move(path),      SystemErrorText(error),
                     LocalSystemErrorText(error), FailureKindOf(error), static_cast<int>(error)};
}

}  // namespace platform::win32
