// Applying the package: the walk over the directory and the steps of one entry.
#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "archive/NameKey.h"
#include "archive/journal/JournalFormat.h"
#include "package/ArchiveRouting.h"
#include "package/DiskOutput.h"
#include "package/InflateStream.h"
#include "package/InstallationPaths.h"
#include "package/PatchPackage.h"
#include "package/delta/DeltaBase.h"
#include "package/delta/DeltaDecode.h"
#include "platform/FolderPath.h"
#include "platform/Links.h"
#include "platform/SafePath.h"
#include "platform/WindowsNames.h"

namespace {

constexpr uint32_t kReadShared =
    platform::open_flags::modeRead | platform::open_flags::shareDenyNone;

// A delta's result never takes its base's place in the archive: the base stays as it is until the
// commit, so the journal need not save it, and its range is free space afterwards.
OldBytes ResultPlacement(const PackageEntry& entry) {
  return entry.delta.IsDelta() ? OldBytes::kept : OldBytes::mayBeOverwritten;
}

// Whether a plain file's path names a file that Windows can hold below the target. The native
// build refuses what the Windows build could not write, so that the two apply the same packages.
bool LandsOnWindows(std::string_view relativePath) {
  return platform::ReadWindowsPath(relativePath).fault == platform::WindowsNameFault::none;
}

// A file's name as the player is told it: as stored, without the leading '/' of an entry that
// has no folder.
std::string ShownName(const PackageEntry& entry) {
  return entry.folder.empty() ? entry.fileName : entry.RelativePath();
}

// Round up to whole blocks of the disk: a small file takes a block at least.
constexpr uint64_t kDiskBlock = 4096;
uint64_t InBlocks(uint64_t bytes) {
  return (bytes + kDiskBlock - 1) / kDiskBlock * kDiskBlock;
}

// The folder a disk-bound entry's file goes to, ending in a separator.
std::string OutputFolder(const PackageEntry& entry, const std::string& target) {
  return entry.folder.empty() ? target : target + entry.folder + "/";
}

}  // namespace

void PatchPackage::Notify(int32_t event, const void* item) const {
  if (callback_) callback_(event, item, callbackData_);
}

int PatchPackage::Apply(std::string target, ProgressCallback callback, void* callbackData) {
  platform::EnsureTrailingSeparator(target);
  callback_ = callback;
  callbackData_ = callbackData;
  streamDamaged_ = false;
  outputFolders_.clear();
  linkedFolders_.clear();
  madeFolders_.clear();
  // Folders an update made for its plain files go again when it does not commit, once the
  // rollback has removed the staged files in them: the journal undoes files, not folders. (After a
  // crash, the next run's recovery undoes the files; the empty folders stay.) Declared before the
  // archive's closer, so that it runs after the rollback.
  struct FolderRemover {
    PatchPackage& package;
    bool keep = false;
    ~FolderRemover() {
      if (keep || !package.intoArchive) return;
      for (auto folder = package.madeFolders_.rbegin(); folder != package.madeFolders_.rend();
           ++folder) {
        package.fileSystem_->RemoveFolder(*folder);  // only if empty: nothing else is lost
      }
    }
  } folderRemover{*this};

  platform::File packageFile(packageFiles_);
  if (!packageFile.Open(packagePath_, kReadShared)) return kResultCannotOpenForApply;
  // Journaled, so that an update stopped at any point leaves the installation as it was before.
  if (intoArchive && !archive.OpenForUpdate(target + kPatchArchiveName, Journaling::journaled)) {
    return kResultArchiveUnavailable;
  }
  // However Apply ends, it leaves the archive closed, so no other opener stays locked out; an
  // update that ends before its commit is rolled back on the way, staged files included.
  struct ArchiveCloser {
    ResourceArchive& archive;
    ~ArchiveCloser() { archive.Close(); }
  } closer{archive};
  wrongBaseFile.clear();
  wrongBase.clear();
  deltaBases_ = std::make_unique<DeltaBases>(*fileSystem_, archive, target);
  struct BasesCloser {
    std::unique_ptr<DeltaBases>& bases;
    ~BasesCloser() { bases.reset(); }
  } basesCloser{deltaBases_};
  const int loaded = LoadDirectory(packagePath_);
  // The file opened a moment ago but cannot be opened again to read its directory.
  if (loaded == kResultCannotOpenPackage) return kResultCannotOpenForApply;
  // No directory, nothing to apply. An update then leaves the archive as it was: a version taken
  // from a footer that is not one would be recorded as reached.
  if (loaded == kResultBadPackage && intoArchive) return kResultBadPackage;
  removals_.clear();
  keptRecords_.clear();
  basesChecked_.clear();
  if (loaded == kResultLoaded && footer.magic == kReleasePackageMagic) {
    if (const int resolved = ResolveReleases(); resolved != kResultApplied) return resolved;
  }
  // An unpack: each file is renamed into place once whole, without waiting for the disk (see
  // DiskOutput).
  const int result =
      intoArchive ? UpdateInstallation(packageFile, target)
                  : ApplyEntries(packageFile, target, DiskOutput::Mode::replaceAtCommit, nullptr);
  folderRemover.keep = result == kResultApplied;
  return result;
}

int PatchPackage::ApplyEntries(platform::File& packageFile, const std::string& target,
                               DiskOutput::Mode diskMode, const EntryApplied& applied) {
  if (lanes_ > 1) return ApplySideBySide(packageFile, target, diskMode, applied);
  return ApplyOneAtATime(packageFile, target, diskMode, applied);
}

int PatchPackage::ApplyOneAtATime(platform::File& packageFile, const std::string& target,
                                  DiskOutput::Mode diskMode, const EntryApplied& applied) {
  const bool update = diskMode == DiskOutput::Mode::stage;
  int failures = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int result = ApplyAndTell(packageFile, i, target, diskMode, applied);
    if (result == kResultApplied) continue;
    if (update) return result;
    ++failures;
  }
  return failures == 0 ? kResultApplied : kResultEntryFailed;
}

int PatchPackage::ApplyAndTell(platform::File& packageFile, std::size_t index,
                               const std::string& target, DiskOutput::Mode diskMode,
                               const EntryApplied& applied) {
  Notify(kEventEntryBegins, &entries[index]);
  const int result = ApplyEntry(packageFile, index, target, diskMode);
  if (result == kResultApplied) {
    if (applied) applied(entries[index]);
    Notify(kEventEntryApplied, &entries[index]);
  }
  return result;
}

int PatchPackage::UpdateInstallation(platform::File& packageFile, const std::string& target) {
  // Checked again now that the archive is held: another patcher may have moved the version since
  // the caller's check, and two updates must never run one over the other.
  if (checkVersion && !VersionFits(archive.header.version, footer)) return kResultWrongVersion;

  // Everything that can be known before the first write is: every entry has a place to go.
  std::vector<ResourceArchive::Placement> placements;
  std::vector<journal_format::StagedFile> staged;
  std::set<std::string> stagedTargets;
  std::set<std::string> stagedIn;  // folders
  // The last entry of each plain file, as spelled: only its staged file is flushed (the earlier
  // ones are made anew), and the staged files are renamed in the order of their last entries.
  std::map<std::string, const PackageEntry*> lastEntryOf;
  // The running patch is never a target: renamed over, it would be gone (POSIX) or the commit
  // would fail on every run (Windows). A plain file of its name, as Windows reads names (letter
  // case, trailing dots), in its folder is refused on both builds; only for such a name is the
  // folder asked for its identity.
  const std::string patchName =
      platform::ReadWindowsPath(
          std::string_view(packagePath_).substr(platform::FindLastSeparator(packagePath_) + 1))
          .key;
  std::optional<std::optional<platform::FileIdentity>> patchFolder;
  auto isThePatch = [&](const PackageEntry& entry) {
    if (patchName.empty() || platform::ReadWindowsPath(entry.fileName).key != patchName) {
      return false;
    }
    if (!patchFolder) patchFolder = fileSystem_->IdentityOf(platform::FolderOf(packagePath_));
    return *patchFolder && fileSystem_->IdentityOf(OutputFolder(entry, target)) == *patchFolder;
  };
  for (const PackageEntry& entry : entries) {
    const std::string relativePath = entry.RelativePath();
    if (IsArchiveBound(relativePath)) {
      placements.push_back({relativePath, entry.unpackedSize, ResultPlacement(entry)});
      continue;
    }
    if (!LandsOnWindows(relativePath) || isThePatch(entry)) return kResultBadPackage;
    const std::string file = PlainFileOf(entry);
    if (stagedTargets.insert(file).second) staged.push_back({StagingNameOf(entry), file});
    lastEntryOf[file] = &entry;
    stagedIn.insert(OutputFolder(entry, target));
  }
  // The commit renames the staged files in this order. Two spellings of one Windows file
  // ("a.txt", "A.TXT.") are staged apart, so the one whose last entry comes last must be renamed
  // last: the package's last entry for the file is what stays.
  std::stable_sort(staged.begin(), staged.end(), [&](const auto& a, const auto& b) {
    return lastEntryOf[a.target] < lastEntryOf[b.target];
  });
  // What the update removes goes only with its commit: archive records are left out of the
  // index it writes, plain files are removed once the staged ones are in place (the journal
  // lists them, so that a recovery past the commit completes them). A name already missing is
  // no error. A record whose name the base archive holds too stays: without it the game would
  // read the base archive's older bytes of the name.
  std::vector<std::string> archiveRemovals;
  std::set<std::string> removedFiles;
  for (const PackageEntry& removal : removals_) {
    const std::string relativePath = removal.RelativePath();
    if (IsArchiveBound(relativePath)) {
      if (!archive.Find(relativePath)) continue;
      if (deltaBases_->BaseArchiveHolds(relativePath)) {
        keptRecords_.push_back(ShownName(removal));
      } else {
        archiveRemovals.push_back(relativePath);
      }
      continue;
    }
    // Checked here as well as by VerifyEntries: a removal that names the updater's own files
    // (the archives, the journal, a staged file, the patch) would destroy what the update and
    // its recovery rely on.
    if (!LandsOnWindows(relativePath) || IsPatcherFile(relativePath) || isThePatch(removal)) {
      return kResultBadPackage;
    }
    const std::string file = PlainFileOf(removal);
    if (stagedTargets.count(file) != 0) return kResultBadPackage;
    if (removedFiles.insert(file).second) staged.push_back({std::string(), file});
  }
  std::optional<PlacementCost> cost;
  if (archive.FirstRefusedPlacement(placements, &cost.emplace())) return kResultBadPackage;
  if (const int room = CheckRoom(target, *cost, staged); room != kResultApplied) return room;
  if (const int bases = CheckDeltaBases(); bases != kResultApplied) return bases;
  // The journal names the staging files before the first is made, so that nothing an
  // interrupted update staged outlives its recovery.
  archive.RecordStagedFiles(std::move(staged));

  // The staged files' bytes must be durable before the commit, which relies on finding them whole.
  // Each is handed to the batch once written and closed, so that (where the system allows) its
  // write-back runs beside the next entries; waiting for each file as it was written would cost a
  // journal commit per file. Declared here, so that an update that ends early abandons the batch
  // before the archive closer rolls the staged files back.
  const std::unique_ptr<platform::FlushBatch> flushes = fileSystem_->StartFlushBatch();
  const int applied =
      ApplyEntries(packageFile, target, DiskOutput::Mode::stage, [&](const PackageEntry& entry) {
        // A name that comes again is handed over only with its last entry: its staged file is
        // made anew, and the batch may be flushing a file when it is added (Windows refuses to
        // remove a file held open so).
        if (IsArchiveBound(entry.RelativePath())) return;
        if (lastEntryOf[PlainFileOf(entry)] == &entry) flushes->Add(target + StagingNameOf(entry));
      });
  // One entry that fails fails the update: the archive closer rolls everything back.
  if (applied != kResultApplied) return applied;
  packageFile.Close();
  // The staged files' bytes, then their names, last before the commit. A staged file that cannot
  // be opened again, or a flush that fails (which throws), fails the update, and it is rolled back.
  // The name of a folder the update made lives in the folder above it, which is synced too: a
  // staged file's name is durable only with the folders it sits in.
  if (!flushes->Finish()) return kResultEntryFailed;
  std::set<std::string> folders = stagedIn;
  for (const std::string& made : madeFolders_)
    folders.insert(platform::FolderOf(made));
  for (const std::string& folder : folders)
    fileSystem_->SyncFolder(folder);
  for (const std::string& name : archiveRemovals)
    archive.Forget(name);
  archive.header.version = footer.newVersion;
  if (!archive.CommitIndex()) return kResultIndexNotWritten;
  // Committed, but a plain file is still staged: the next run puts it in place.
  if (archive.CommitLeftFilesPending()) return kResultEntryFailed;
  return kResultApplied;
}

int PatchPackage::ApplyEntry(platform::File& packageFile, std::size_t index,
                             const std::string& target, DiskOutput::Mode diskMode) {
  const PackageEntry& entry = entries[index];
  if (entry.delta.IsDelta()) return ApplyDelta(packageFile, entry, target, diskMode);
  std::unique_ptr<EntryOutput> output = OpenOutput(entry, target, diskMode);
  if (!output) return kResultEntryFailed;
  packageFile.Seek(entry.dataOffset, platform::SeekFrom::begin);

  auto progress = [this](uint32_t percent) { Notify(kEventProgress, &percent); };
  const InflateOutcome outcome =
      InflateStream(packageFile, entry.packedSize, entry.unpackedSize, inBuffer_.get(),
                    outBuffer_.get(), *output, callback_ ? InflateProgress(progress) : nullptr);
  if (outcome != InflateOutcome::complete) {
    streamDamaged_ = true;
    return kResultBadPackage;
  }
  if (!output->Commit()) return kResultEntryFailed;
  return kResultApplied;
}

std::unique_ptr<EntryOutput> PatchPackage::OpenOutput(const PackageEntry& entry,
                                                      const std::string& target,
                                                      DiskOutput::Mode diskMode) {
  // The one place that decides where an entry goes: the patch archive for "Data/" and "Client/"
  // while `intoArchive` is set, otherwise a plain file below the target. Nothing at all is made
  // for a path that would land outside the target.
  const std::string relativePath = entry.RelativePath();
  if (intoArchive && IsArchiveBound(relativePath)) {
    return OpenArchiveOutput(archive, relativePath, entry.unpackedSize, ResultPlacement(entry));
  }
  if (!LandsOnWindows(relativePath)) return nullptr;
  const std::string folderPath = OutputFolder(entry, target);
  if (outputFolders_.insert(folderPath).second && !MakeOutputFolder(target, entry.folder)) {
    linkedFolders_.insert(folderPath);
  }
  if (linkedFolders_.count(folderPath) != 0) return nullptr;
  return DiskOutput::Open(
      *fileSystem_, folderPath + entry.fileName, diskMode,
      diskMode == DiskOutput::Mode::stage ? target + StagingNameOf(entry) : std::string());
}

std::string PatchPackage::PlainFileOf(const PackageEntry& entry) {
  // Relative to the installation, as the file lands: a leading separator of the stored folder
  // ("/Docs") names no other place below the installation.
  std::string file = entry.folder.empty() ? entry.fileName : entry.folder + "/" + entry.fileName;
  file.erase(0, file.find_first_not_of("/\\"));
  return file;
}

std::string PatchPackage::StagingNameOf(const PackageEntry& entry) {
  return archive.StagingNameOf(PlainFileOf(entry));
}

bool PatchPackage::MakeOutputFolder(const std::string& target, const std::string& folder) {
  // The target is there in an update (the installation); an unpack may be asked for one to make.
  // Looked at once, with the first output folder.
  if (outputFolders_.size() == 1 && !fileSystem_->Exists(target)) {
    platform::CreateFolderPath(*fileSystem_, target);
  }
  // Each missing folder from the target down, remembered in the order made. The separators are
  // looked for character by character in the whole path: in a double-byte code page a trail byte
  // may be 0x5C (platform/FolderPath.h).
  const std::string folderPath = target + folder + '/';
  std::size_t start = target.size();
  for (const std::size_t end : platform::SeparatorPositions(folderPath)) {
    if (end < start) continue;  // the target's own
    const bool empty = end == start;
    start = end + 1;
    if (empty) continue;
    const std::string path = folderPath.substr(0, end);
    if (path.size() > platform::kMaxFolderPathChars) return true;
    // A folder the player linked elsewhere is followed by an update; an unpack writes below its
    // own folder only, so a link on the way refuses the entry.
    if (!intoArchive && platform::IsLink(path)) return false;
    if (fileSystem_->Exists(path)) continue;
    if (!fileSystem_->MakeFolder(path)) return true;  // the output's open fails and says so
    madeFolders_.push_back(path);
  }
  return true;
}

int PatchPackage::CheckDeltaBases() {
  // Each base is hashed before the first write. A mapped base is mapped again for its entry.
  // Where the file system cannot map files, the first delta's base stays in memory for its entry,
  // unless an entry applied before it has the same name (and so takes the base's place first);
  // every other base is read again when its entry comes. One base at most is held, so memory
  // stays that of the largest delta.
  std::set<std::string> namesBefore;
  bool kept = false;
  for (const PackageEntry& entry : entries) {
    const std::string relativePath = entry.RelativePath();
    const bool firstName = namesBefore.insert(NameKey(relativePath)).second;
    if (!entry.delta.IsDelta() || basesChecked_.count(&entry) != 0) continue;
    const bool keep = !kept && firstName;
    kept = true;
    std::optional<std::string> reason;
    try {
      reason = deltaBases_->Check(relativePath, IsArchiveBound(relativePath), entry.delta, keep);
    } catch (const std::bad_alloc&) {
      return kResultOutOfMemory;
    }
    if (reason) {
      wrongBaseFile = ShownName(entry);
      wrongBase = std::move(*reason);
      return kResultWrongBase;
    }
  }
  return kResultApplied;
}

int PatchPackage::ApplyDelta(platform::File& packageFile, const PackageEntry& entry,
                             const std::string& target, DiskOutput::Mode diskMode) {
  // A memory shortage on the way (the base's bytes, the decoder's window, a buffer) fails the
  // entry with its own result, never as a damaged package; what was made of its output is
  // discarded as for any failure.
  try {
    // The base is had whole (mapped, or read) before the output is made: an output placed where
    // the base lies (the same name in the archive, the same plain file) must not overwrite it
    // while it is read. None does before the commit: an archive-bound result goes elsewhere
    // (ResultPlacement), a plain one to its staged or temporary file.
    DeltaBase base;
    std::future<Sha256Digest> baseHash;  // declared after `base`, so it is done with it first
    const std::string relativePath = entry.RelativePath();
    const bool archiveBound = intoArchive && IsArchiveBound(relativePath);
    if (!deltaBases_->Load(relativePath, archiveBound, entry.delta, base)) {
      return kResultEntryFailed;
    }
    // An update checked every base before its first write. An unpack checks each as it comes,
    // hashing it beside the decode: the output is kept only when the base proves right.
    if (!intoArchive) {
      baseHash =
          std::async(std::launch::async, [&base] { return Sha256::Of(base.data(), base.size()); });
    }
    std::unique_ptr<EntryOutput> output = OpenOutput(entry, target, diskMode);
    if (!output) return kResultEntryFailed;
    packageFile.Seek(entry.dataOffset, platform::SeekFrom::begin);
    auto progress = [this](uint32_t percent) { Notify(kEventProgress, &percent); };
    const DeltaOutcome outcome =
        DecodeDelta(packageFile, entry.packedSize, entry.unpackedSize, entry.delta.resultHash,
                    base.data(), base.size(), inBuffer_.get(), outBuffer_.get(), *output,
                    callback_ ? InflateProgress(progress) : nullptr);
    // A base that differs explains whatever the decode made of it.
    if (baseHash.valid() && baseHash.get() != entry.delta.baseHash) return kResultEntryFailed;
    if (outcome == DeltaOutcome::outOfMemory) return kResultOutOfMemory;
    // Any other failure is the package's: the base proved right (checked before an update's first
    // write, or hashed just now).
    if (outcome != DeltaOutcome::complete) {
      streamDamaged_ = true;
      return kResultBadPackage;
    }
    // An unpack's commit renames the new file over the base, which must not be mapped then.
    base.Release();
    if (!output->Commit()) return kResultEntryFailed;
    return kResultApplied;
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

int PatchPackage::ResolveReleases() {
  std::vector<PackageEntry> resolved;
  std::vector<bool> baseMatched;
  for (std::size_t first = 0; first < entries.size();) {
    const std::size_t end = AlternativesEnd(entries, first);
    PackageEntry& head = entries[first];
    if (head.delta.IsRemoval()) {
      removals_.push_back(std::move(head));
      first = end;
      continue;
    }
    if (!head.delta.IsAlternative()) {
      resolved.push_back(std::move(head));
      baseMatched.push_back(false);
      first = end;
      continue;
    }
    // The installed file is read and hashed once, whatever the number of alternatives.
    const std::string relativePath = head.RelativePath();
    const bool archiveBound = intoArchive && IsArchiveBound(relativePath);
    std::optional<DeltaBases::Fingerprint> installed;
    try {
      installed = deltaBases_->FingerprintOf(relativePath, archiveBound);
    } catch (const std::bad_alloc&) {
      return kResultOutOfMemory;
    }
    if (installed && installed->size == head.unpackedSize &&
        installed->hash == head.delta.resultHash) {
      first = end;  // the new file already: left alone
      continue;
    }
    std::optional<std::size_t> chosen;
    bool matched = false;
    for (std::size_t i = first; i < end && !chosen; ++i) {
      const DeltaRecord& delta = entries[i].delta;
      if (delta.IsDelta() && installed && installed->size == delta.baseSize &&
          installed->hash == delta.baseHash) {
        chosen = i;
        matched = true;
      } else if (delta.IsFallback()) {
        chosen = i;  // the last of the run: no delta's base is the installed file
      }
    }
    if (!chosen) {
      if (intoArchive) {
        wrongBaseFile = ShownName(head);
        wrongBase =
            wrongBaseFile +
            (installed ? " differs from every version this update was made for" : " is missing");
        return kResultWrongBase;
      }
      chosen = first;  // an unpack: the entry fails alone, as its base proves wrong
    }
    resolved.push_back(std::move(entries[*chosen]));
    baseMatched.push_back(matched);
    first = end;
  }
  entries = std::move(resolved);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (baseMatched[i]) basesChecked_.insert(&entries[i]);
  }
  return kResultApplied;
}

int PatchPackage::CheckRoom(const std::string& target, const PlacementCost& cost,
                            const std::vector<journal_format::StagedFile>& staged) {
  // Each staged file stands beside the file it replaces until the commit, at the size of the
  // largest entry of its name.
  std::map<std::string, uint64_t> stagedSizes;
  std::size_t archiveFiles = 0;
  for (const PackageEntry& entry : entries) {
    if (IsArchiveBound(entry.RelativePath())) {
      ++archiveFiles;
      continue;
    }
    uint64_t& size = stagedSizes[PlainFileOf(entry)];
    size = std::max<uint64_t>(size, entry.unpackedSize);
  }
  uint64_t plainNeeded = 0;
  for (const auto& [file, size] : stagedSizes)
    plainNeeded += InBlocks(size);
  // The archive's side: its growth, the bytes the journal saves, and the index the commit writes.
  // The index region of an archive made by the updater is a hole on most file systems until its
  // records are written, so writing them takes room even though they lie inside the file.
  const uint64_t index = std::min<uint64_t>(
      uint64_t{archive_format::kIndexRegionSize},
      uint64_t{archive_format::kIndexRecordSize} * (archive.NameCount() + archiveFiles) +
          archive_format::kHeaderSize);
  uint64_t archiveNeeded = cost.growth + InBlocks(cost.saved) + InBlocks(index);
  // The journal besides the archive's bytes it saves: its header copies, a record header per
  // placement and the staged-file list.
  uint64_t list = 0;
  for (const journal_format::StagedFile& file : staged)
    list += 8 + file.staging.size() + file.target.size();
  archiveNeeded += InBlocks(journal_format::kFirstRecordAt +
                            journal_format::kRecordHeaderSize * (entries.size() + 2) + list);
  // The archive's folder may lie on another disk than the plain files (a Data folder the player
  // linked elsewhere): then each disk must hold its part.
  const std::string_view archiveName = kPatchArchiveName;
  const std::string archiveFolder =
      target + std::string(archiveName.substr(0, archiveName.find('/')));
  const std::optional<uint64_t> plainFree = fileSystem_->FreeSpaceOf(target);
  const std::optional<uint64_t> archiveFree = fileSystem_->FreeSpaceOf(archiveFolder);
  const std::optional<platform::FileIdentity> plainDisk = fileSystem_->IdentityOf(target);
  const std::optional<platform::FileIdentity> archiveDisk = fileSystem_->IdentityOf(archiveFolder);
  const bool oneDisk = !plainDisk || !archiveDisk || plainDisk->volume == archiveDisk->volume;
  if (oneDisk) {
    const uint64_t needed = plainNeeded + archiveNeeded;
    if (!plainFree || needed <= *plainFree) return kResultApplied;
    roomNeeded_ = needed;
    roomFree_ = *plainFree;
    return kResultNoRoom;
  }
  if (archiveFree && archiveNeeded > *archiveFree) {
    roomNeeded_ = archiveNeeded;
    roomFree_ = *archiveFree;
    return kResultNoRoom;
  }
  if (plainFree && plainNeeded > *plainFree) {
    roomNeeded_ = plainNeeded;
    roomFree_ = *plainFree;
    return kResultNoRoom;
  }
  return kResultApplied;
}
