#include "package/PackageCheck.h"

#include <system_error>
#include <thread>

PackageCheck::PackageCheck(platform::FileSystem& fileSystem, std::string packagePath)
    : package_(fileSystem, std::move(packagePath)) {
  // The apply keeps one core busy: on a machine of two, the check takes the other and inflates on
  // its own thread, rather than on two more that the apply would have to share its core with.
  const int lanes = std::thread::hardware_concurrency() > 2 ? 2 : 1;
  auto check = [this, lanes] { return package_.Verify(lanes); };
  try {
    verdict_ = std::async(std::launch::async, check).share();
  } catch (const std::system_error&) {
    verdict_ = std::async(std::launch::deferred, check).share();
  }
}

bool PackageCheck::Passed() {
  return verdict_.get();
}
