// Applying the package: the walk over the directory and the steps of one entry.
#include <memory>
#include <set>

#include "package/ArchiveRouting.h"
#include "package/DiskOutput.h"
#include "package/FolderPath.h"
#include "package/InflateStream.h"
#include "package/PatchPackage.h"
#include "package/SafePath.h"

namespace {

constexpr uint32_t kReadShared =
    platform::open_flags::modeRead | platform::open_flags::shareDenyNone;

// The folder a disk-bound entry's file goes to, ending in a separator.
std::string OutputFolder(const PackageEntry& entry, const std::string& target) {
  return entry.folder.empty() ? target : target + entry.folder + "/";
}

}  // namespace

void PatchPackage::Notify(int32_t event, const void* item) const {
  if (callback_) callback_(event, item, callbackData_);
}

int PatchPackage::Apply(std::string target, ProgressCallback callback, void* callbackData) {
  EnsureTrailingSeparator(target);
  callback_ = callback;
  callbackData_ = callbackData;

  platform::File packageFile(packageFiles_);
  if (!packageFile.Open(packagePath_, kReadShared)) return kResultCannotOpenForApply;
  // Journaled, so that an update stopped at any point leaves the archive as it was before.
  if (intoArchive && !archive.OpenForUpdate(target + kPatchArchiveName, /*journaled=*/true)) {
    return kResultArchiveUnavailable;
  }
  // However Apply ends, it leaves the archive closed, so no other opener stays locked out; an
  // update that ends before its commit is rolled back on the way.
  struct ArchiveCloser {
    ResourceArchive& archive;
    ~ArchiveCloser() { archive.Close(); }
  } closer{archive};
  const int loaded = LoadDirectory(packagePath_);
  // The file opened a moment ago but cannot be opened again to read its directory.
  if (loaded == kResultCannotOpenPackage) return kResultCannotOpenForApply;
  // No directory, nothing to apply. An update then leaves the archive as it was: a version taken
  // from a footer that is not one would be recorded as reached.
  if (loaded == kResultBadPackage && intoArchive) return kResultBadPackage;

  int failures = 0;
  // Folders where a plain file was renamed into place. Each is synced once after the walk rather
  // than once per file: every file's bytes were flushed before its rename, so until the sync a
  // power loss leaves each target old or whole and new, never partial.
  std::set<std::string> renamedIn;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Notify(kEventEntryBegins, &entries[i]);
    if (ApplyEntry(packageFile, i, target) == kResultApplied) {
      if (!(intoArchive && IsArchiveBound(entries[i].RelativePath()))) {
        renamedIn.insert(OutputFolder(entries[i], target));
      }
      Notify(kEventEntryApplied, &entries[i]);
    } else {
      ++failures;
    }
  }
  packageFile.Close();
  // The new files last before the archive records the new version and before Apply reports them.
  for (const std::string& folder : renamedIn)
    fileSystem_->SyncFolder(folder);

  if (intoArchive) {
    // The index describes what was written, so it is written in any case; the new version only
    // when the whole update is in.
    if (failures == 0) archive.header.version = footer.newVersion;
    if (!archive.CommitIndex()) return kResultIndexNotWritten;
  }
  return failures == 0 ? kResultApplied : kResultEntryFailed;
}

int PatchPackage::ApplyEntry(platform::File& packageFile, std::size_t index, std::string target) {
  const PackageEntry& entry = entries[index];
  packageFile.Seek(entry.dataOffset, platform::SeekFrom::begin);

  std::unique_ptr<EntryOutput> output = OpenOutput(entry, target);
  if (!output) return kResultEntryFailed;

  auto progress = [this](uint32_t percent) { Notify(kEventProgress, &percent); };
  const InflateOutcome outcome =
      InflateStream(packageFile, entry.packedSize, entry.unpackedSize, inBuffer_.get(),
                    outBuffer_.get(), *output, callback_ ? InflateProgress(progress) : nullptr);
  if (outcome != InflateOutcome::complete || !output->Commit()) return kResultEntryFailed;
  return kResultApplied;
}

std::unique_ptr<EntryOutput> PatchPackage::OpenOutput(const PackageEntry& entry,
                                                      const std::string& target) {
  // The one place that decides where an entry goes: the patch archive for "Data/" and "Client/"
  // while `intoArchive` is set, otherwise a plain file below the target. Nothing at all is made
  // for a path that would land outside the target.
  const std::string relativePath = entry.RelativePath();
  if (intoArchive && IsArchiveBound(relativePath)) {
    return OpenArchiveOutput(archive, relativePath, entry.unpackedSize);
  }
  if (!IsSafeRelativePath(relativePath)) return nullptr;
  const std::string folderPath = OutputFolder(entry, target);
  CreateFolderPath(*fileSystem_, folderPath);
  return DiskOutput::Open(*fileSystem_, folderPath + entry.fileName);
}
