#include "ApplyTestSupport.h"

#include <algorithm>
#include <filesystem>

#include "package/PatchPackage.h"
#include "platform/testing/TestFiles.h"

namespace package_testing {

void EventLog::Record(int32_t event, const void* item, void* context) {
  auto& log = *static_cast<EventLog*>(context);
  ++log.total;
  switch (event) {
    case kEventEntryBegins:
    case kEventEntryApplied:
      log.entryEvents.push_back((event == kEventEntryBegins ? "begin " : "applied ") +
                                static_cast<const PackageEntry*>(item)->RelativePath());
      log.items.push_back(item);
      break;
    case kEventProgress:
      log.percents.push_back(*static_cast<const uint32_t*>(item));
      break;
    default:
      log.entryEvents.push_back("unknown event " + std::to_string(event));
  }
}

std::vector<std::string> Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(item.path(), root).generic_string();
    tree.push_back(item.is_directory() ? name + "/" : name);
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

ApplyFixture::ApplyFixture() : package_(fs_, scratch_ / "patch.exe") {
  std::filesystem::create_directory(Target());
}

void ApplyFixture::WriteRaw(const std::vector<RawEntry>& entries) {
  testing_support::WriteWholeFile(PackagePath(), LayOutPackage(Stub(), entries));
}

Bytes ApplyFixture::Read(const std::string& relative) const {
  return testing_support::ReadWholeFile(InTarget(relative));
}

}  // namespace package_testing
