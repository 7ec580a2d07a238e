#include "platform/WindowsNames.h"

#include <algorithm>

#include "platform/AsciiCase.h"
#include "platform/SafePath.h"

namespace platform {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

bool IsTrailByte(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
}

bool IsReservedCharacter(char c) {
  return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

// `component` without its trailing dots and blanks. No trail byte is a dot or a blank, so the
// bytes dropped are whole characters.
std::string_view WithoutTrailingDotsAndBlanks(std::string_view component) {
  while (!component.empty() && (component.back() == '.' || component.back() == ' '))
    component.remove_suffix(1);
  return component;
}

// What reads the same in every code page, and what a single-byte code page finds when it splits
// the path at every '\' byte (the trail byte of a double-byte character included): a ".."
// component or a device name there is refused as well.
WindowsNameFault ByteWiseFault(std::string_view path) {
  if (path.empty() || IsSeparator(path.back())) return WindowsNameFault::noFileName;
  if (path.find(':') != std::string_view::npos) return WindowsNameFault::driveOrStream;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return WindowsNameFault::shareOrDevicePath;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end]))
      ++end;
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") return WindowsNameFault::leavesFolder;
    if (IsReservedDeviceName(WithoutTrailingDotsAndBlanks(component))) {
      return WindowsNameFault::deviceName;
    }
    start = end + 1;
  }
  return WindowsNameFault::none;
}

}  // namespace

WindowsPath ReadWindowsPath(std::string_view relativePath) {
  WindowsPath read;
  const auto refuse = [&read](WindowsNameFault fault) {
    read.fault = fault;
    read.key.clear();
    return read;
  };
  if (const WindowsNameFault fault = ByteWiseFault(relativePath); fault != WindowsNameFault::none) {
    return refuse(fault);
  }

  // Character by character, as code page 936 reads it.
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = at;
    while (at < relativePath.size() && !IsSeparator(relativePath[at])) {
      const auto c = static_cast<unsigned char>(relativePath[at]);
      if (IsLeadByte(c)) {
        if (at + 1 == relativePath.size() ||
            !IsTrailByte(static_cast<unsigned char>(relativePath[at + 1]))) {
          return refuse(WindowsNameFault::brokenCharacter);
        }
        at += 2;
        continue;
      }
      if (c < 0x20) return refuse(WindowsNameFault::controlByte);
      if (IsReservedCharacter(static_cast<char>(c))) {
        return refuse(WindowsNameFault::reservedCharacter);
      }
      ++at;
    }
    const std::string_view component = relativePath.substr(start, at - start);
    const bool last = at == relativePath.size();
    if (component == ".") {
      if (last) return refuse(WindowsNameFault::noFileName);
    } else if (!component.empty()) {
      const std::string_view name = WithoutTrailingDotsAndBlanks(component);
      if (name.empty()) return refuse(WindowsNameFault::dotsAndBlanksOnly);
      if (IsReservedDeviceName(name)) return refuse(WindowsNameFault::deviceName);
      if (!read.key.empty()) read.key += '/';
      read.key += ToUpperAscii(name);
    }
    if (last) return read;
    ++at;
  }
}

std::string_view DescribeFault(WindowsNameFault fault) {
  switch (fault) {
    case WindowsNameFault::none:
      return "is a name Windows can hold";
    case WindowsNameFault::noFileName:
      return "names no file (it is empty, ends in a separator or in \".\")";
    case WindowsNameFault::leavesFolder:
      return "has a \"..\" component, which leads out of the installation folder";
    case WindowsNameFault::driveOrStream:
      return "holds a ':', which Windows reads as a drive or a stream of a file";
    case WindowsNameFault::shareOrDevicePath:
      return "starts with two separators, which Windows reads as a network share or a device";
    case WindowsNameFault::deviceName:
      return "has a component that Windows reads as a device (CON, PRN, AUX, NUL, COM1-COM9, "
             "LPT1-LPT9, also with an extension)";
    case WindowsNameFault::reservedCharacter:
      return "holds one of < > \" | ? *, which Windows does not allow in a name";
    case WindowsNameFault::controlByte:
      return "holds a control character, which Windows does not allow in a name";
    case WindowsNameFault::dotsAndBlanksOnly:
      return "has a component of dots or blanks only, which Windows cannot hold";
    case WindowsNameFault::brokenCharacter:
      return "is not whole GBK characters: Windows would read a lead byte together with the byte "
             "after it";
  }
  return "cannot be held by Windows";
}

bool HasTrailingDotOrBlank(std::string_view relativePath) {
  // A byte before a separator byte or at the end that is a dot or a blank is a character of its
  // own (no lead byte is either), and ends a component however the path is read.
  std::size_t start = 0;
  for (std::size_t at = 0; at <= relativePath.size(); ++at) {
    if (at < relativePath.size() && !IsSeparator(relativePath[at])) continue;
    const std::string_view component = relativePath.substr(start, at - start);
    if (component != "." && component != ".." && !component.empty() &&
        (component.back() == '.' || component.back() == ' ')) {
      return true;
    }
    start = at + 1;
  }
  return false;
}

bool LooksLikeShortName(std::string_view component) {
  const std::size_t dot = component.find('.');
  if (dot != std::string_view::npos &&
      (component.find('.', dot + 1) != std::string_view::npos || component.size() - dot - 1 > 3)) {
    return false;
  }
  const std::string_view base = component.substr(0, dot);
  const std::size_t tilde = base.rfind('~');
  if (base.size() > 8 || tilde == std::string_view::npos || tilde + 1 == base.size()) return false;
  return std::all_of(base.begin() + static_cast<std::ptrdiff_t>(tilde) + 1, base.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace platform
