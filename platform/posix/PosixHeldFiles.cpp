/*
 * Answers nullopt for any path, so callers get no list at all, not an empty one.
 */
#include "platform/HeldFiles.h"

namespace platform {

std::optional<std::vector<std::string>> ProgramsHolding(const std::string& path) {
  (void)path;
  return std::nullopt;
}

}  // namespace platform
