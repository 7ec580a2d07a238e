#include "platform/FileFailure.h"

#include <utility>

namespace platform {

namespace {
thread_local FileFailure lastFailure;
}  // namespace

std::string FileFailure::Describe() const {
  if (kind == FailureKind::none) return std::string();
  return "cannot " + operation + " " + path + ": " + reason;
}

const FileFailure& LastFileFailure() {
  return lastFailure;
}

void SetLastFileFailure(FileFailure failure) {
  if (failure.localReason.empty()) failure.localReason = failure.reason;
  lastFailure = std::move(failure);
}

void ClearLastFileFailure() {
  lastFailure = FileFailure{};
}

}  // namespace platform
