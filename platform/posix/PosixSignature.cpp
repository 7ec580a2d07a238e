/*
 * Answers true for every path, without opening the file.
 */
#include "platform/Signature.h"

namespace platform {

bool SignatureMatchesFile(const std::string&) {
  return true;
}

}  // namespace platform
