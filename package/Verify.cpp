// The check of a whole package before an update changes anything.
#include "package/ArchiveRouting.h"
#include "package/InflateStream.h"
#include "package/PatchPackage.h"
#include "package/SafePath.h"

namespace {

// Counts what it is given and keeps none of it.
class DiscardOutput final : public EntryOutput {
 public:
  void Write(const void*, std::size_t) override {}
  bool Commit() override { return true; }
};

}  // namespace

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

  for (const PackageEntry& entry : entries) {
    const std::string relativePath = entry.RelativePath();
    if (!IsSafeRelativePath(relativePath)) return false;
    if (IsArchiveBound(relativePath) && relativePath.size() > kMaxStoredPathLength) return false;
    if (uint64_t{entry.dataOffset} + entry.packedSize > directoryStart) return false;

    packageFile.Seek(entry.dataOffset, platform::SeekFrom::begin);
    DiscardOutput discard;
    if (InflateStream(packageFile, entry.packedSize, entry.unpackedSize, inBuffer_.get(),
                      outBuffer_.get(), discard, nullptr) != InflateOutcome::complete) {
      return false;
    }
  }
  return true;
}
