/*
 * Builds failure records from errno values and keeps the latest one in a slot per thread, so
 * threads never overwrite each other's.
 */
#include "platform/FileFailure.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

namespace {
thread_local FileFailure lastFailure;
}  // namespace

std::string FileFailure::Describe() const {
  // The kind alone decides: a record of kind none gives empty text even if its other fields are
  // filled.
  if (kind == FailureKind::none) return std::string();
  return "cannot " + operation + " " + path + ": " + reason;
}

namespace {

FailureKind KindOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FailureKind::notFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FailureKind::accessDenied;
    case ENOSPC:
#ifdef EDQUOT
    // Guarded because not every platform defines it; a spent quota counts as a full disk.
    case EDQUOT:
#endif
      return FailureKind::noSpace;
    case ENAMETOOLONG:
      return FailureKind::pathTooLong;
#ifdef ETXTBSY
    case ETXTBSY:
#endif
    case EBUSY:
      return FailureKind::held;
    case ENOMEM:
      return FailureKind::noMemory;
    case EEXIST:
      return FailureKind::exists;
    default:
      return FailureKind::other;
  }
}

}  // namespace

FileFailure ErrnoFailure(std::string operation, std::string path, int error) {
  std::string reason = std::generic_category().message(error);
  return FileFailure{
      std::move(operation), std::move(path), reason, reason, KindOfErrno(error), error};
}

const FileFailure& LastFileFailure() {
  // A reference into the thread's slot: the next set or clear on this thread changes what it
  // shows, so copy it to keep it.
  return lastFailure;
}

void SetLastFileFailure(FileFailure failure) {
  // Must come before the move below, which empties `failure`.
  if (failure.localReason.empty()) failure.localReason = failure.reason;
  lastFailure = std::move(failure);
}

void ClearLastFileFailure() {
  lastFailure = FileFailure{};
}

}  // namespace platform
