// The check of a whole package by its directory, before an update changes anything, and the
// check of every stream besides for tools and tests.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/NameKey.h"
#include "package/ArchiveRouting.h"
#include "package/EntryOutput.h"
#include "package/InflateStream.h"
#include "package/InstallationPaths.h"
#include "package/PatchPackage.h"
#include "package/delta/DeltaDecode.h"
#include "platform/FileFailure.h"
#include "platform/SafePath.h"
#include "platform/WindowsNames.h"

namespace package {

namespace {

// Takes what it is given and keeps none of it.
class DiscardOutput final : public EntryOutput {
 public:
  void Write(const void*, std::size_t) override {}
  bool Commit() override { return true; }
};

}  // namespace

bool PatchPackage::Verify() {
  return Check(/*inflateStreams=*/true);
}

bool PatchPackage::VerifyEntries() {
  return Check(/*inflateStreams=*/false);
}

bool PatchPackage::Check(bool inflateStreams) {
  checkFailure_.clear();
  auto refuse = [this](std::string reason) {
    checkFailure_ = std::move(reason);
    return false;
  };
  const int loaded = LoadDirectory(packagePath_);
  if (loaded == kResultEmptyDirectory) return true;  // nothing to apply, nothing to check
  if (loaded != kResultLoaded) return refuse("its directory cannot be read");
  platform::File packageFile(packageFiles_);
  if (!packageFile.Open(packagePath_,
                        platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    return refuse("it cannot be opened again: " + platform::LastFileFailure().Describe());
  }
  // LoadDirectory made sure the directory (and a delta table) lies inside the file.
  const uint64_t directoryStart = StreamsEnd(packageFile.GetLength(), footer_);

  std::vector<const PackageEntry*> streams;
  streams.reserve(entries_.size());
  std::vector<std::string> relativePaths;
  relativePaths.reserve(entries_.size());
  std::vector<std::string_view> diskPaths;
  // The files written and the files removed, as the archive and Windows name them: no package
  // does both to one file.
  std::set<std::string> written;
  std::vector<std::string> removed;
  for (const PackageEntry& entry : entries_) {
    const std::string& relativePath = relativePaths.emplace_back(entry.Path());
    if (!platform::IsSafeRelativePath(relativePath) || NamesNoFile(relativePath)) {
      return refuse(relativePath + " would land outside the installation or names no file");
    }
    const bool archiveBound = IsArchiveBound(relativePath);
    const std::string key = archiveBound ? "archive:" + archive::NameKey(relativePath)
                                         : "disk:" + InstallationPathKey(relativePath);
    if (archiveBound) {
      if (relativePath.size() > package_format::kMaxStoredPathLength) {
        return refuse(relativePath + " is longer than a name of the archive may be");
      }
      if (!CanEverFitInArchive(entry.unpackedSize)) {
        return refuse(relativePath + " is larger than the archive can hold");
      }
    } else {
      // A file on disk is the file Windows makes of its name, on either build: one it cannot hold
      // is refused, and so is one it would read as the patcher's own.
      if (platform::ReadWindowsPath(relativePath).fault != platform::WindowsNameFault::none) {
        return refuse(relativePath + " is a name Windows cannot hold");
      }
      if (IsPatcherFile(relativePath)) {
        return refuse(relativePath + " names a file of the patcher's own");
      }
    }
    // A removal has no stream, and needs no folder of its own.
    if (entry.delta.IsRemoval()) {
      removed.push_back(key);
      continue;
    }
    written.insert(key);
    if (!archiveBound) diskPaths.push_back(relativePath);
    if (uint64_t{entry.dataOffset} + entry.packedSize > directoryStart) {
      return refuse("the stream of " + relativePath + " lies outside the patch's data");
    }
    // A delta decodes only against its base, which the update checks before its first write; its
    // result's size and hash are checked as it is written, inside the update's transaction.
    if (entry.delta.IsDelta()) {
      if (!DeltaHeaderFits(packageFile, entry.dataOffset, entry.packedSize, entry.unpackedSize)) {
        return refuse("the delta of " + relativePath + " does not fit its entry");
      }
      continue;
    }
    streams.push_back(&entry);
  }
  if (const std::ptrdiff_t at = FindFileFolderCollision(diskPaths); at >= 0) {
    return refuse(std::string(diskPaths[at]) + " is a file where another entry needs a folder");
  }
  for (const std::string& key : removed) {
    if (written.count(key) != 0) return refuse("the patch both writes and removes " + key);
    // Nor does it remove a plain file where it writes below a folder of that name, or one below a
    // folder where it writes a file of that name: the removal comes after the commit, so the new
    // file would find the old one in its way.
    if (!key.starts_with("disk:")) continue;
    const auto below = written.lower_bound(key + "/");
    if (below != written.end() && below->starts_with(key + "/")) {
      return refuse("the patch removes " + key + " and writes below a folder of its name");
    }
    for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1)) {
      if (written.count(key.substr(0, at)) != 0) {
        return refuse("the patch removes " + key + " and writes a file where its folder is");
      }
    }
  }
  if (!inflateStreams) return true;
  // Inflated as Apply inflates them, so that what passes here is what an update accepts.
  DiscardOutput discard;
  const auto in = std::make_unique_for_overwrite<uint8_t[]>(package_format::kChunkSize);
  const auto out = std::make_unique_for_overwrite<uint8_t[]>(package_format::kChunkSize);
  for (const PackageEntry* entry : streams) {
    if (InflateStream(packageFile, entry->dataOffset, entry->packedSize, entry->unpackedSize,
                      in.get(), out.get(), discard, nullptr) != InflateOutcome::complete) {
      return refuse("the stream of " + entry->Path() + " is damaged");
    }
  }
  return true;
}

}  // namespace package
