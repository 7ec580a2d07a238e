// Verify and Apply, as plain files and into a patch archive, on an arbitrary package.
#include <algorithm>
#include <set>

#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveInvariants.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "package/InstallationUpdate.h"
#include "package/PackageUnpack.h"
#include "package/PatchPackage.h"
#include "platform/LittleEndian.h"

namespace hostile {

namespace {

using archive_testing::ArchiveIndexProblem;

// The entries that began, and those of them that were applied.
struct Events {
  // Static, so it can be handed over as a plain callback with the Events object travelling in
  // `context`. What `item` points to depends on the event: a PackageEntry when an entry begins or
  // is applied, a uint32_t percentage for progress. Other events are ignored.
  static void Record(int32_t event, const void* item, void* context) {
    auto& events = *static_cast<Events*>(context);
    if (event == package::kEventEntryBegins) {
      events.begun.insert(static_cast<const package::PackageEntry*>(item)->Path());
    } else if (event == package::kEventEntryApplied) {
      events.applied.insert(static_cast<const package::PackageEntry*>(item)->Path());
    } else if (event == package::kEventProgress && *static_cast<const uint32_t*>(item) > 100) {
      InvariantBroken("a progress of " + std::to_string(*static_cast<const uint32_t*>(item)));
    }
  }
  // Sets keyed by path, so a path that occurs in two entries counts once: applied once, it is no
  // longer unfinished, even if its other entry was not applied.
  std::set<std::string> begun;
  std::set<std::string> applied;
};

// Every file and folder below `root` lies inside one of `targets` or is a folder on the way to
// one. The targets lie a few folders down, so that a path climbing out of one is seen.
void CheckNothingOutside(const std::string& root, const std::vector<std::string>& targets) {
  for (std::string name : ScratchFiles().Tree(root)) {
    // Tree marks folders with a trailing slash; it is dropped so that files and folders compare
    // alike.
    if (name.ends_with('/')) name.pop_back();
    const std::string path = root + "/" + name;
    bool allowed = false;
    for (const std::string& target : targets) {
      // With the target root/a/b/c/disk, "root/a/b" passes because a slash follows it in the
      // target, while "root/a/b/c/di" fails because an "s" does. When both are equal the index
      // lands on the string's terminating null, which may be read, and the last test accepts the
      // path.
      allowed = allowed || path.starts_with(target + "/") ||
                (target.starts_with(path) && target[path.size()] == '/') || path == target;
    }
    if (!allowed) InvariantBroken("made outside the target folder: " + path);
  }
}

// The header and index of the archive at `path` (the data area is not read), and its length.
struct ArchiveStart {
  Bytes start;
  uint64_t length;
  // Equal means the same header, index and file length; contents in the data area take no part.
  bool operator==(const ArchiveStart&) const = default;
};
ArchiveStart ReadArchiveStart(const std::string& path) {
  platform::File in(ScratchFiles());
  using namespace platform::open_flags;
  if (!in.Open(path, modeRead | shareDenyNone)) InvariantBroken("cannot read " + path);
  ArchiveStart archive{{}, in.GetLength()};
  Bytes header(archive_format::kHeaderSize);
  if (in.Read(header.data(), header.size()) != header.size())
    InvariantBroken("cannot read " + path);
  // The index size comes from the file, so it is capped at the index region here and at the file's
  // length in the next line. The buffer thus stays bounded and the second read can be expected to
  // fill it.
  const uint64_t indexSize =
      std::min<uint64_t>(platform::LoadLE32(header.data() + 16), archive_format::kIndexRegionSize);
  archive.start.resize(std::min<uint64_t>(archive.length, header.size() + indexSize));
  // The header is read again so that `start` holds header and index in one piece, with offsets
  // counted from the start of the file.
  in.Seek(0, platform::SeekFrom::begin);
  if (in.Read(archive.start.data(), archive.start.size()) != archive.start.size())
    InvariantBroken("cannot read " + path);
  return archive;
}

// Runs one of the two ways to apply and returns its result code. The files are kept in memory, so
// a FileError cannot be blamed on the disk and counts as a broken invariant. InvariantBroken
// aborts, which is why no value is returned after it.
int ApplyCatching(package::PatchPackage& package, bool intoArchive, const std::string& target,
                  Events& events) {
  try {
    if (!intoArchive)
      return package::PackageUnpack(package).Apply(target, &Events::Record, &events);
    return package::InstallationUpdate(package, package::InstallationUpdate::VersionCheck::none)
        .Apply(target, &Events::Record, &events);
  } catch (const platform::FileError& error) {
    InvariantBroken(std::string("a file error from a sound disk: ") + error.what());
  }
}

}  // namespace

void FuzzApply(const uint8_t* data, std::size_t size) {
  // The package lies beside `root`, not below it, so that RemoveTree does not delete it and
  // CheckNothingOutside does not report it.
  const std::string packagePath = ScratchRoot() + "/patch.exe";
  const std::string root = ScratchRoot() + "/t";
  const std::string disk = root + "/a/b/c/disk";
  const std::string game = root + "/x/y/z/game";
  WriteScratchFile(packagePath, data, size);
  // The file system lives as long as the process. Without this, files left by an earlier input
  // would be blamed on the current one.
  ScratchFiles().RemoveTree(root);
  ScratchFiles().MakeFolders(disk);
  ScratchFiles().MakeFolders(game + "/Data");
  const std::string archivePath = game + "/Data/Patch0.qlp";
  if (!archive::ResourceArchive(ScratchFiles()).CreateEmpty(archivePath, 502))
    InvariantBroken("cannot make an archive");
  // Taken before either apply, for comparison when the update fails.
  const ArchiveStart archiveBefore = ReadArchiveStart(archivePath);
  // Files a removal may name: one in the installation, one beside it (never to be removed).
  const Bytes kept = Sample(4000, 7);
  // PackageSeeds builds a delta on these same bytes, Sample(4000, 7). If one side changes without
  // the other, that seed no longer finds its base here.
  ScratchFiles().WriteWholeFile(game + "/kept.txt", kept);
  ScratchFiles().WriteWholeFile(disk + "/kept.txt", kept);
  // Each sentinel lies two folders above its target, where a removal of "../../sentinel.txt" would
  // reach it from `game` or from `disk`.
  const std::vector<std::string> sentinels = {root + "/x/y/sentinel.txt",
                                              root + "/a/b/sentinel.txt"};
  for (const std::string& outside : sentinels)
    ScratchFiles().WriteWholeFile(outside, kept);
  // The sentinels are listed because they stand outside both targets on purpose and would
  // otherwise be reported themselves.
  const std::vector<std::string> allowed = {disk, game, sentinels[0], sentinels[1]};

  // Constructed on the first call only and used again for each later input, so Verify has to take
  // up the newly written file and must not lean on what the last one left.
  static package::PatchPackage package(ScratchFiles(), packagePath);
  try {
    package.Verify();
  } catch (const platform::FileError& error) {
    InvariantBroken(std::string("Verify threw: ") + error.what());
  }

  // Its sets are not read afterwards; it is passed so that Record checks the progress values of
  // this run too.
  Events plain;
  const int plainResult = ApplyCatching(package, /*intoArchive=*/false, disk, plain);
  if (plainResult != package::kResultApplied && plainResult != package::kResultEntryFailed) {
    InvariantBroken("the test mode's apply gave " + std::to_string(plainResult));
  }
  CheckNothingOutside(root, allowed);
  // Only its presence is checked, since a package may well carry a new kept.txt. A removal entry
  // must have no effect in this mode.
  if (!ScratchFiles().Exists(disk + "/kept.txt")) InvariantBroken("the test mode removed a file");

  Events update;
  const int updateResult = ApplyCatching(package, /*intoArchive=*/true, game, update);
  CheckNothingOutside(root, allowed);
  const ArchiveStart archive = ReadArchiveStart(archivePath);
  // Entries that began but never reported being applied; ArchiveIndexProblem is given their names
  // along with the index.
  std::set<std::string> unfinished;
  for (const std::string& path : update.begun) {
    if (!update.applied.count(path)) unfinished.insert(path);
  }
  const std::string problem = ArchiveIndexProblem(archive.start, archive.length, unfinished);
  if (!problem.empty())
    InvariantBroken("after the update (" + std::to_string(updateResult) + "): " + problem);
  // ReadArchiveStart has insisted on a full header, so these bytes are there even when the index
  // is empty.
  const uint32_t version = platform::LoadLE32(archive.start.data() + 8);
  switch (updateResult) {
    case package::kResultApplied:
      if (version != package.footer().newVersion) InvariantBroken("an update without its version");
      break;
    // The failures are listed one by one so that an unexpected result code ends in the default
    // branch instead of passing as a failure.
    case package::kResultBadPackage:
    case package::kResultArchiveUnavailable:
    case package::kResultEntryFailed:
    case package::kResultIndexNotWritten:
    case package::kResultWrongBase:
    case package::kResultOutOfMemory:
      // An update is one transaction: one that did not commit leaves no trace.
      if (archive != archiveBefore) InvariantBroken("an update that failed changed the archive");
      if (!ScratchFiles().Exists(game + "/kept.txt") ||
          ScratchFiles().ReadWholeFile(game + "/kept.txt") != kept) {
        InvariantBroken("an update that failed changed a plain file");
      }
      break;
    default:
      InvariantBroken("the update's apply gave " + std::to_string(updateResult));
  }
  // Whatever it removes lies inside the installation.
  for (const std::string& outside : sentinels) {
    // CheckNothingOutside finds only what was added; a file that is gone shows here. Coming last,
    // the check covers both applies.
    if (!ScratchFiles().Exists(outside)) InvariantBroken("removed outside the target: " + outside);
  }
}

}  // namespace hostile
