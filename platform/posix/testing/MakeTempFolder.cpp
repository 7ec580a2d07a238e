/*
 * mkdtemp makes the folder and writes its name into `pattern`.
 */
#include "platform/testing/MakeTempFolder.h"

#include <stdlib.h>

namespace testing_support {

bool MakeTempFolder(std::string& pattern) {
  return ::mkdtemp(pattern.data()) != nullptr;
}

}  // namespace testing_support
