// A placeholder until the log is written: every line is dropped.
#include "platform/Log.h"

namespace platform::log {

std::optional<std::string> DefaultPath() {
  return std::nullopt;
}

bool Open(const std::string&) {
  return false;
}

void Close() {}

bool IsOpen() {
  return false;
}

void Line(std::string_view) {}

}  // namespace platform::log
