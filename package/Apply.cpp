// Applying the package: the walk over the directory and the steps of one entry.
#include <memory>

#include "package/DiskOutput.h"
#include "package/FolderPath.h"
#include "package/InflateStream.h"
#include "package/PatchPackage.h"
#include "package/SafePath.h"

namespace {

constexpr uint32_t kReadShared =
    platform::open_flags::modeRead | platform::open_flags::shareDenyNone;

}  // namespace

void PatchPackage::Notify(int32_t event, const void* item) const {
  if (callback_) callback_(event, item, callbackData_);
}

int PatchPackage::Apply(std::string target, ProgressCallback callback, void* callbackData) {
  EnsureTrailingSeparator(target);
  callback_ = callback;
  callbackData_ = callbackData;

  platform::File packageFile(*fileSystem_);
  if (!packageFile.Open(packagePath_, kReadShared)) return kResultCannotOpenForApply;
  // A directory that cannot be loaded leaves `entries` empty: nothing is applied.
  LoadDirectory(packagePath_);

  int failures = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Notify(kEventEntryBegins, &entries[i]);
    if (ApplyEntry(packageFile, i, target) == kResultApplied) {
      Notify(kEventEntryApplied, &entries[i]);
    } else {
      ++failures;
    }
  }
  packageFile.Close();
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
  // The one place that decides where an entry goes. Every entry is a plain file below the target;
  // nothing at all is made for a path that would land outside it.
  if (!IsSafeRelativePath(entry.RelativePath())) return nullptr;
  std::string folderPath = target;
  if (!entry.folder.empty()) folderPath += entry.folder + "/";
  CreateFolderPath(*fileSystem_, folderPath);
  return DiskOutput::Open(*fileSystem_, folderPath + entry.fileName);
}
