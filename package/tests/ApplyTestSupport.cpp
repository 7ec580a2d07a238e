/*
 * Applies a package for the tests and records what came of it. The fixture's Apply builds one
 * unpack or one update over the fault-injecting file system, passes it the event log as callback
 * context, and keeps the object for the later queries. The fixture's own file helpers go straight
 * to the in-memory file system, so preparing and checking files never uses up a planned fault.
 */
#include "ApplyTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "package/PatchPackage.h"
#include "platform/testing/TestFiles.h"

namespace package_testing {

// `context` must point to an EventLog, and the event decides what `item` is cast to: a
// PackageEntry or a uint32_t percentage.
void EventLog::Record(int32_t event, const void* item, void* context) {
  auto& log = *static_cast<EventLog*>(context);
  ++log.total;
  switch (event) {
    case package::kEventEntryBegins:
    case package::kEventEntryApplied:
      log.entryEvents.push_back((event == package::kEventEntryBegins ? "begin " : "applied ") +
                                LoggedPath(*static_cast<const package::PackageEntry*>(item)));
      // Only the address is kept, so it may be compared later but not followed once the entry is
      // gone.
      log.items.push_back(item);
      break;
    case package::kEventProgress:
      log.percents.push_back(*static_cast<const uint32_t*>(item));
      break;
    default:
      // Logged among the entry events, so a test comparing that list exactly fails on an event it
      // does not expect.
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
  // Directory iteration has no specified order; sorting makes the result comparable with a literal
  // list.
  std::sort(tree.begin(), tree.end());
  return tree;
}

int ApplyPackage(package::PatchPackage& package, const std::string& target, bool intoArchive,
                 package::ProgressCallback callback, void* context) {
  if (!intoArchive) return package::PackageUnpack(package).Apply(target, callback, context);
  return package::InstallationUpdate(package, package::InstallationUpdate::VersionCheck::none)
      .Apply(target, callback, context);
}

int ApplyFixture::Apply() {
  // Both are emptied because StreamDamaged and Removals prefer `update_` whenever it is set: a
  // leftover update would answer for a newer unpack.
  unpack_.reset();
  update_.reset();
  if (!intoArchive_) {
    unpack_.emplace(package_);
    unpack_->SetLanes(lanes_);
    // `log_` is not cleared here, so a test that applies twice resets it in between.
    return unpack_->Apply(Target(), &EventLog::Record, &log_);
  }
  update_.emplace(package_, checkVersion_
                                ? package::InstallationUpdate::VersionCheck::underTheUpdatesHold
                                : package::InstallationUpdate::VersionCheck::none);
  update_->SetLanes(lanes_);
  return update_->Apply(Target(), &EventLog::Record, &log_);
}

bool ApplyFixture::StreamDamaged() const {
  // Needs an earlier Apply, since one of the two objects must exist.
  return update_ ? update_->StreamDamaged() : unpack_->StreamDamaged();
}

const std::vector<package::PackageEntry>& ApplyFixture::Removals() const {
  return update_ ? update_->Removals() : unpack_->Removals();
}

ApplyFixture::ApplyFixture() : package_(fs_, scratch_ / "patch.exe") {
  MakeFolders(Target());
}

void ApplyFixture::WriteRaw(const std::vector<RawEntry>& entries) {
  memory_.WriteWholeFile(PackagePath(), LayOutPackage(Stub(), entries));
}

Bytes ApplyFixture::Read(const std::string& relative) const {
  return memory_.ReadWholeFile(InTarget(relative));
}

void ApplyFixture::WriteWholeFile(const std::string& path, const Bytes& bytes) {
  memory_.WriteWholeFile(path, bytes);
}

void ApplyFixture::WriteWholeFile(const std::string& path, const std::string& text) {
  memory_.WriteWholeFile(path, text);
}

Bytes ApplyFixture::ReadWholeFile(const std::string& path) const {
  return memory_.ReadWholeFile(path);
}

void ApplyFixture::WritePackage(const std::string& packagePath, const std::vector<FileSpec>& files,
                                int level, uint32_t newVersion, uint32_t minVersion) {
  memory_.WriteWholeFile(packagePath, PackageBytes(files, Stub(), level, newVersion, minVersion));
}

void ApplyFixture::MakeFolders(const std::string& path) {
  if (!memory_.MakeFolders(path)) throw std::runtime_error("cannot make the folder " + path);
}

std::vector<std::string> ApplyFixture::Tree(const std::string& root) {
  if (!memory_.Exists(root)) throw std::runtime_error("no folder " + root);
  return memory_.Tree(root);
}

testing_support::Snapshot ApplyFixture::TakeSnapshot(const std::string& root) {
  testing_support::Snapshot snapshot;
  // Accepts both spellings of a root: "/scratch/game/" stays, while "/scratch" becomes
  // "/scratch/", giving "/scratch/patch.exe".
  const std::string folder = root.ends_with('/') ? root : root + "/";
  for (const std::string& name : Tree(root))
    snapshot[name] = name.ends_with('/') ? Bytes{} : memory_.ReadWholeFile(folder + name);
  return snapshot;
}

}  // namespace package_testing
