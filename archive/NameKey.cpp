/*
 * Folds ASCII case, so names differing only in it share one key.
 */
#include "archive/NameKey.h"

#include "platform/AsciiCase.h"

namespace archive {

std::string NameKey(std::string_view name) {
  return platform::ToUpperAscii(name);
}

}  // namespace archive
