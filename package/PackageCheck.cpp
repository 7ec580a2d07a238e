#include "package/PackageCheck.h"

#include <system_error>

PackageCheck::PackageCheck(platform::FileSystem& fileSystem, std::string packagePath)
    : package_(fileSystem, std::move(packagePath)) {
  auto check = [this] { return package_.Verify(); };
  try {
    verdict_ = std::async(std::launch::async, check).share();
  } catch (const std::system_error&) {
    verdict_ = std::async(std::launch::deferred, check).share();
  }
}

bool PackageCheck::Passed() {
  return verdict_.get();
}
