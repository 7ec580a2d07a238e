/*
 * Makes a symbolic link; the target need not exist, but `link` must not.
 */
#include "platform/testing/SymbolicLink.h"

#include <unistd.h>

namespace testing_support {

bool MakeFileLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

}  // namespace testing_support
