// The check of a whole package before an update changes anything.
#include "package/ArchiveRouting.h"
#include "package/InstallationPaths.h"
#include "package/PatchPackage.h"
#include "package/check/ParallelStreamCheck.h"
#include "package/check/StreamFeed.h"
#include "package/delta/DeltaDecode.h"
#include "platform/SafePath.h"
#include "platform/WindowsNames.h"

bool PatchPackage::Verify(int lanes) {
  return Check(/*inflateStreams=*/true, lanes);
}

bool PatchPackage::VerifyEntries() {
  return Check(/*inflateStreams=*/false, /*lanes=*/1);
}

bool PatchPackage::Check(bool inflateStreams, int lanes) {
  const int loaded = LoadDirectory(packagePath_);
  if (loaded == kResultEmptyDirectory) return true;  // nothing to apply, nothing to check
  if (loaded != kResultLoaded) return false;
  platform::File packageFile(packageFiles_);
  if (!packageFile.Open(packagePath_,
                        platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    return false;
  }
  // LoadDirectory made sure the directory (and a delta table) lies inside the file.
  const uint64_t directoryStart = StreamsEnd(packageFile.GetLength(), footer);

  std::vector<StreamSpan> streams;
  streams.reserve(entries.size());
  std::vector<std::string> relativePaths;
  relativePaths.reserve(entries.size());
  std::vector<std::string_view> diskPaths;
  for (const PackageEntry& entry : entries) {
    const std::string& relativePath = relativePaths.emplace_back(entry.RelativePath());
    if (!platform::IsSafeRelativePath(relativePath) || NamesNoFile(relativePath)) return false;
    if (IsArchiveBound(relativePath)) {
      if (relativePath.size() > package_format::kMaxStoredPathLength) return false;
      if (!CanEverFitInArchive(entry.unpackedSize)) return false;
    } else {
      // A file on disk is the file Windows makes of its name, on either build: one it cannot hold
      // is refused, and so is one it would read as the patcher's own.
      if (platform::ReadWindowsPath(relativePath).fault != platform::WindowsNameFault::none) {
        return false;
      }
      if (IsPatcherFile(relativePath)) return false;
      diskPaths.push_back(relativePath);
    }
    if (uint64_t{entry.dataOffset} + entry.packedSize > directoryStart) return false;
    // A delta decodes only against its base, which the update checks before its first write; its
    // result's size and hash are checked as it is written, inside the update's transaction.
    if (entry.delta.IsDelta()) {
      if (!DeltaHeaderFits(packageFile, entry.dataOffset, entry.packedSize, entry.unpackedSize)) {
        return false;
      }
      continue;
    }
    streams.push_back({entry.dataOffset, entry.packedSize, entry.unpackedSize});
  }
  if (FindFileFolderCollision(diskPaths) >= 0) return false;
  if (!inflateStreams) return true;
  // The fast inflaters' refusals are no verdict: InflateStream judges those streams once more.
  for (const std::size_t index : FindStreamsToCheckExactly(packageFile, streams, lanes)) {
    const StreamSpan& stream = streams[index];
    if (!CheckStreamExactly(packageFile, stream.dataOffset, stream.packedSize, stream.unpackedSize,
                            inBuffer_.get(), outBuffer_.get())) {
      return false;
    }
  }
  return true;
}
