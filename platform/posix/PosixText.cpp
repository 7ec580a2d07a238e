#include <iconv.h>

#include <cerrno>

#include "platform/FolderPath.h"
#include "platform/Text.h"

namespace platform {
namespace {

std::string Convert(std::string_view in, const char* to, const char* from,
                    std::string_view replacement) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  char buffer[256];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    std::size_t r = ::iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or cut-off sequence: replace one byte and go on.
      out.append(replacement);
      ++src;
      --left;
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  return Convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD");
}

std::string Utf8ToGbk(std::string_view utf8) {
  return Convert(utf8, "GBK", "UTF-8", "?");
}

// The system's names are UTF-8, as a POSIX system spells them today.
std::string PathToUtf8(std::string_view path) {
  return std::string(path);
}

// The native build keeps the names of packages and archives as they are, in GBK: a lead byte
// 0x81..0xFE takes its trail byte with it, so 運 (DF 5C) stays one name as on a Chinese Windows.
// A folder of the system spelled in UTF-8 reads the same: '/' is never a trail byte.
bool IsLeadByte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x81 && value <= 0xFE;
}

std::size_t UnicodeRootLength(std::string_view) {
  return 0;
}

}  // namespace platform
