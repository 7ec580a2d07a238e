// The update of an installation, one transaction: Apply and its steps, in the order they run.
#include "package/InstallationUpdate.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "archive/NameKey.h"
#include "package/ArchiveRouting.h"
#include "package/InstallationPaths.h"
#include "package/delta/DeltaBase.h"
#include "platform/FolderPath.h"
#include "platform/WindowsNames.h"

namespace package {

namespace {

// Round up to whole blocks of the disk: a small file takes a block at least.
constexpr uint64_t kDiskBlock = 4096;
uint64_t InBlocks(uint64_t bytes) {
  return (bytes + kDiskBlock - 1) / kDiskBlock * kDiskBlock;
}

}  // namespace

InstallationUpdate::~InstallationUpdate() = default;

int InstallationUpdate::Apply(std::string target, ProgressCallback callback, void* callbackData) {
  platform::EnsureTrailingSeparator(target);
  StartRun(callback, callbackData);
  lastEntryOf_.clear();
  stagedIn_.clear();
  archiveRemovals_.clear();
  keptRecords_.clear();
  patchFolder_.reset();
  int result = kResultApplied;
  try {
    result = Begin(target);
    if (result == kResultApplied) result = Plan(target);
    if (result == kResultApplied) result = Write(target);
    if (result == kResultApplied) result = Commit();
  } catch (...) {
    Abandon();
    throw;
  }
  if (result == kResultApplied) {
    Close();
  } else {
    Abandon();
  }
  return result;
}

int InstallationUpdate::Begin(const std::string& target) {
  packageFile_ = std::make_unique<platform::File>(package_.PackageFiles());
  platform::ClearLastFileFailure();
  if (!packageFile_->Open(package_.GetPackagePath(),
                          platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    return Fail(kResultCannotOpenForApply, package_.GetPackagePath(), "the patch cannot be read",
                true);
  }
  // Journaled, so that an update stopped at any point leaves the installation as it was before.
  if (const archive::OpenResult opened =
          archive_.OpenForUpdate(target + kPatchArchiveName, archive::Journaling::journaled);
      !opened) {
    // The detail names the system's reason already; the system's answer goes with it as is.
    Fail(kResultArchiveUnavailable, kPatchArchiveName, opened.detail);
    failure_.system = opened.failure;
    failure_.refusal = opened.refusal;
    failure_.recovery = opened.recovery;
    return kResultArchiveUnavailable;
  }
  deltaBases_ = std::make_unique<DeltaBases>(fileSystem_, archive_, target);
  // The directory as it is now that the archive is held.
  const int loaded = LoadEntries();
  // The file opened a moment ago but cannot be opened again to read its directory.
  if (loaded == kResultCannotOpenPackage) {
    return Fail(kResultCannotOpenForApply, package_.GetPackagePath(),
                "the patch cannot be read again", true);
  }
  // No directory, nothing to apply: the archive stays as it was, since a version taken from a
  // footer that is not one would be recorded as reached.
  if (loaded == kResultBadPackage) {
    return Fail(kResultBadPackage, package_.GetPackagePath(),
                "the directory of the patch cannot be read");
  }
  if (loaded == kResultLoaded && package_.footer().magic == kReleasePackageMagic) {
    if (const int resolved = ResolveReleases(); resolved != kResultApplied) return resolved;
  }
  // Checked again now that the archive is held: another patcher may have moved the version since
  // the caller's check, and two updates must never run one over the other.
  if (versionCheck_ == VersionCheck::underTheUpdatesHold &&
      !VersionFits(archive_.header.version, package_.footer())) {
    return Fail(kResultWrongVersion, kPatchArchiveName,
                "the installed version " +
                    std::to_string(static_cast<int32_t>(archive_.header.version)) +
                    " no longer fits the patch's range");
  }
  return kResultApplied;
}

bool InstallationUpdate::IsThePatch(const PackageEntry& entry, const std::string& target) {
  // The running patch is never a target: renamed over, it would be gone (POSIX) or the commit
  // would fail on every run (Windows). A plain file of its name, as Windows reads names (letter
  // case, trailing dots), in its folder is refused on both builds; only for such a name is the
  // folder asked for its identity.
  const std::string& packagePath = package_.GetPackagePath();
  if (patchName_.empty()) {
    patchName_ =
        platform::ReadWindowsPath(
            std::string_view(packagePath).substr(platform::FindLastSeparator(packagePath) + 1))
            .key;
  }
  if (patchName_.empty() || platform::ReadWindowsPath(entry.fileName).key != patchName_) {
    return false;
  }
  if (!patchFolder_) patchFolder_ = fileSystem_.IdentityOf(platform::FolderOf(packagePath));
  return *patchFolder_ && fileSystem_.IdentityOf(OutputFolder(entry, target)) == *patchFolder_;
}

int InstallationUpdate::Plan(const std::string& target) {
  // Everything that can be known before the first write is: every entry has a place to go.
  std::vector<archive::ResourceArchive::Placement> placements;
  std::vector<journal_format::StagedFile> staged;
  for (const PackageEntry& entry : entries_) {
    const std::string path = entry.Path();
    if (IsArchiveBound(path)) {
      placements.push_back({path, entry.unpackedSize, ResultPlacement(entry)});
      continue;
    }
    if (!LandsOnWindows(path)) {
      return Fail(kResultBadPackage, path, path + " is a name Windows cannot hold");
    }
    if (IsThePatch(entry, target)) {
      return Fail(kResultBadPackage, path, path + " would replace the running patch");
    }
    // Spellings of one Windows file ("docs/a.txt", "Docs/A.TXT.", "docs//a.txt") are one file: it
    // is staged once, under its first entry's spelling, whose folder is made first (natively
    // "docs" and "Docs" are two folders), which every entry of it writes (one after the other,
    // the last one's bytes staying) and the commit renames once.
    const std::string key = InstallationPathKey(entry.DiskPath());
    if (lastEntryOf_.count(key) == 0) {
      stagingNames_[key] = archive_.StagingNameOf(entry.DiskPath());
      staged.push_back({stagingNames_[key], entry.DiskPath()});
    }
    lastEntryOf_[key] = &entry;
    stagedIn_.insert(OutputFolder(entry, target));
  }
  // What the update removes goes only with its commit: archive records are left out of the
  // index it writes, plain files are removed once the staged ones are in place (the journal
  // lists them, so that a recovery past the commit completes them). A name already missing is
  // no error. A record whose name the base archive holds too stays: without it the game would
  // read the base archive's older bytes of the name.
  std::set<std::string> removedFiles;
  for (const PackageEntry& removal : removals_) {
    const std::string path = removal.Path();
    if (IsArchiveBound(path)) {
      if (!archive_.Find(path)) continue;
      if (deltaBases_->BaseArchiveHolds(path)) {
        keptRecords_.push_back(path);
      } else {
        archiveRemovals_.push_back(path);
      }
      continue;
    }
    // Checked here as well as by VerifyEntries: a removal that names the updater's own files
    // (the archives, the journal, a staged file, the patch) would destroy what the update and
    // its recovery rely on.
    if (!LandsOnWindows(path) || IsPatcherFile(path) || IsThePatch(removal, target)) {
      return Fail(kResultBadPackage, path, "the patch would remove " + path + ", which it may not");
    }
    const std::string file = removal.DiskPath();
    if (lastEntryOf_.count(InstallationPathKey(file)) != 0) {
      return Fail(kResultBadPackage, path, "the patch both writes and removes " + path);
    }
    if (removedFiles.insert(file).second) staged.push_back({std::string(), file});
  }
  std::optional<archive::PlacementCost> cost;
  if (const std::optional<std::size_t> refused =
          archive_.FirstRefusedPlacement(placements, &cost.emplace())) {
    return Fail(kResultBadPackage, placements[*refused].name,
                placements[*refused].name + " has no place in the patch archive");
  }
  if (const int room = CheckRoom(target, *cost, staged); room != kResultApplied) return room;
  if (const int bases = CheckDeltaBases(); bases != kResultApplied) return bases;
  // The journal names the staging files before the first is made, so that nothing an
  // interrupted update staged outlives its recovery.
  archive_.RecordStagedFiles(std::move(staged));
  return kResultApplied;
}

int InstallationUpdate::Write(const std::string& target) {
  // The staged files' bytes must be durable before the commit, which relies on finding them
  // whole. Each is handed to the batch once written, with the handle that wrote it (DiskOutput's
  // Commit, in package order), so that (where the system allows) its flush runs beside the next
  // entries without opening the file again; waiting for each file as it was written would cost a
  // journal commit per file.
  flushes_ = fileSystem_.StartFlushBatch();
  // A name that comes again is handed over only with its last entry: its staged file is made
  // anew, and the batch may be flushing a file when it is added (Windows refuses to remove a file
  // held open so). The commit waits for the batch, so for every file's last entry.
  stagedFileBatch_ = [this](const PackageEntry& entry) -> platform::FlushBatch* {
    const auto last = lastEntryOf_.find(InstallationPathKey(entry.DiskPath()));
    return last != lastEntryOf_.end() && last->second == &entry ? flushes_.get() : nullptr;
  };
  // One entry that fails fails the update (Apply abandons it).
  return WriteEntries(*packageFile_, target, {});
}

int InstallationUpdate::Commit() {
  packageFile_->Close();
  // The staged files' bytes, then their names, last before the commit. A staged file that cannot
  // be opened again, or a flush that fails (which throws), fails the update, and it is rolled back.
  // The name of a folder the update made lives in the folder above it, which is synced too: a
  // staged file's name is durable only with the folders it sits in.
  platform::ClearLastFileFailure();
  if (!flushes_->Finish()) {
    return Fail(kResultEntryFailed, std::string(), "a staged file cannot be written to the disk",
                true);
  }
  std::set<std::string> folders = stagedIn_;
  for (const std::string& made : madeFolders_)
    folders.insert(platform::FolderOf(made));
  for (const std::string& folder : folders)
    fileSystem_.SyncFolder(folder);
  for (const std::string& name : archiveRemovals_)
    archive_.Forget(name);
  archive_.header.version = package_.footer().newVersion;
  // The commit point: once the index is written, the update is made.
  if (!archive_.CommitIndex()) {
    return Fail(kResultIndexNotWritten, kPatchArchiveName,
                "the index of the patch archive would hold more records than it can");
  }
  // Committed, but a plain file is still staged: the next run puts it in place.
  if (archive_.CommitLeftFilesPending()) {
    Fail(kResultEntryFailed, std::string(),
         "the update is committed, but a file is still staged: the next run puts it in place");
    failure_.committed = true;
    return kResultEntryFailed;
  }
  return kResultApplied;
}

void InstallationUpdate::Abandon() {
  Close();
  // Folders the update made for its plain files go again once the rollback has removed the
  // staged files in them: the journal undoes files, not folders. (After a crash, the next run's
  // recovery undoes the files; the empty folders stay.) Deepest first, and only if empty, so
  // nothing else is lost.
  for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder)
    fileSystem_.RemoveFolder(*folder);
}

void InstallationUpdate::Close() {
  flushes_.reset();
  deltaBases_.reset();
  packageFile_.reset();
  archive_.Close();
}

int InstallationUpdate::CheckRoom(const std::string& target, const archive::PlacementCost& cost,
                                  const std::vector<journal_format::StagedFile>& staged) {
  // Each staged file stands beside the file it replaces until the commit, at the size of the
  // largest entry of its name.
  std::map<std::string, uint64_t> stagedSizes;
  std::size_t archiveFiles = 0;
  // A delta decodes into scratch space in the installation folder, as large as its result and
  // given back once the result is written: the largest one stands beside everything else.
  uint64_t scratch = 0;
  for (const PackageEntry& entry : entries_) {
    if (entry.delta.IsDelta()) scratch = std::max<uint64_t>(scratch, entry.unpackedSize);
    if (IsArchiveBound(entry.Path())) {
      ++archiveFiles;
      continue;
    }
    uint64_t& size = stagedSizes[entry.DiskPath()];
    size = std::max<uint64_t>(size, entry.unpackedSize);
  }
  uint64_t plainNeeded = InBlocks(scratch);
  for (const auto& [file, size] : stagedSizes)
    plainNeeded += InBlocks(size);
  // The archive's side: its growth, the bytes the journal saves, and the index the commit writes.
  // The index region of an archive made by the updater is a hole on most file systems until its
  // records are written, so writing them takes room even though they lie inside the file.
  const uint64_t index = std::min<uint64_t>(
      uint64_t{archive_format::kIndexRegionSize},
      uint64_t{archive_format::kIndexRecordSize} * (archive_.NameCount() + archiveFiles) +
          archive_format::kHeaderSize);
  uint64_t archiveNeeded = cost.growth + InBlocks(cost.saved) + InBlocks(index);
  // The journal besides the archive's bytes it saves: its header copies, a record header per
  // placement and the staged-file list.
  uint64_t list = 0;
  for (const journal_format::StagedFile& file : staged)
    list += 8 + file.staging.size() + file.target.size();
  archiveNeeded += InBlocks(journal_format::kFirstRecordAt +
                            journal_format::kRecordHeaderSize * (entries_.size() + 2) + list);
  // The archive's folder may lie on another disk than the plain files (a Data folder the player
  // linked elsewhere): then each disk must hold its part.
  const std::string_view archiveName = kPatchArchiveName;
  const std::string archiveFolder =
      target + std::string(archiveName.substr(0, archiveName.find('/')));
  const std::optional<uint64_t> plainFree = fileSystem_.FreeSpaceOf(target);
  const std::optional<uint64_t> archiveFree = fileSystem_.FreeSpaceOf(archiveFolder);
  const std::optional<platform::FileIdentity> plainDisk = fileSystem_.IdentityOf(target);
  const std::optional<platform::FileIdentity> archiveDisk = fileSystem_.IdentityOf(archiveFolder);
  const bool oneDisk = !plainDisk || !archiveDisk || plainDisk->volume == archiveDisk->volume;
  if (oneDisk) {
    const uint64_t needed = plainNeeded + archiveNeeded;
    if (!plainFree || needed <= *plainFree) return kResultApplied;
    roomNeeded_ = needed;
    roomFree_ = *plainFree;
    return FailForRoom(target);
  }
  if (archiveFree && archiveNeeded > *archiveFree) {
    roomNeeded_ = archiveNeeded;
    roomFree_ = *archiveFree;
    return FailForRoom(archiveFolder);
  }
  if (plainFree && plainNeeded > *plainFree) {
    roomNeeded_ = plainNeeded;
    roomFree_ = *plainFree;
    return FailForRoom(target);
  }
  return kResultApplied;
}

int InstallationUpdate::CheckDeltaBases() {
  // Each base is hashed before the first write. A mapped base is mapped again for its entry.
  // Where the file system cannot map files, the first delta's base stays in memory for its entry,
  // unless an entry applied before it has the same name (and so takes the base's place first);
  // every other base is read again when its entry comes. One base at most is held, so memory
  // stays that of the largest delta.
  std::set<std::string> namesBefore;
  bool kept = false;
  for (const PackageEntry& entry : entries_) {
    const std::string relativePath = entry.Path();
    const bool firstName = namesBefore.insert(archive::NameKey(relativePath)).second;
    if (!entry.delta.IsDelta() || basesChecked_.count(&entry) != 0) continue;
    const bool keep = !kept && firstName;
    kept = true;
    std::optional<std::string> reason;
    try {
      reason = deltaBases_->Check(relativePath, IsArchiveBound(relativePath), entry.delta, keep);
    } catch (const std::bad_alloc&) {
      return Fail(kResultOutOfMemory, entry.Path(),
                  "the memory to check the base of " + entry.Path() + " cannot be had");
    }
    if (reason) {
      wrongBaseFile_ = entry.Path();
      wrongBase_ = std::move(*reason);
      return Fail(kResultWrongBase, wrongBaseFile_, wrongBase_);
    }
  }
  return kResultApplied;
}

int InstallationUpdate::FailForRoom(const std::string& folder) {
  return Fail(kResultNoRoom, std::string(),
              "the update needs " + std::to_string(roomNeeded_) + " bytes on the disk of " +
                  folder + ", which has " + std::to_string(roomFree_) + " free");
}

}  // namespace package
