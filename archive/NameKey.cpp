/*
 * Names that differ only in ASCII letter case get equal keys.
 */
#include "archive/NameKey.h"

#include "platform/AsciiCase.h"

std::string NameKey(std::string_view name) {
  return platform::ToUpperAscii(name);
}
