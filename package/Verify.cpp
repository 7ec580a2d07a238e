// The check of a whole package before an update changes anything.
#include "package/ArchiveRouting.h"
#include "package/PatchPackage.h"
#include "package/SafePath.h"
#include "package/StreamCheck.h"

bool PatchPackage::Verify() {
  const int loaded = LoadDirectory(packagePath_);
  if (loaded == kResultEmptyDirectory) return true;  // nothing to apply, nothing to check
  if (loaded != kResultApplied) return false;
  platform::File packageFile(*fileSystem_);
  if (!packageFile.Open(packagePath_,
                        platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    return false;
  }
  // LoadDirectory made sure the directory lies inside the file.
  const uint64_t directoryStart =
      packageFile.GetLength() - kFooterSize - uint64_t{footer.entryCount} * kRecordSize;

  StreamChecker checker(inBuffer_.get(), outBuffer_.get());
  for (const PackageEntry& entry : entries) {
    const std::string relativePath = entry.RelativePath();
    if (!IsSafeRelativePath(relativePath)) return false;
    if (IsArchiveBound(relativePath) && relativePath.size() > kMaxStoredPathLength) return false;
    if (uint64_t{entry.dataOffset} + entry.packedSize > directoryStart) return false;
    if (!checker.Check(packageFile, entry.dataOffset, entry.packedSize, entry.unpackedSize)) {
      return false;
    }
  }
  return true;
}
