// The walk that writes a package's entries into their outputs, and the steps of one entry.
#include "package/EntryWriter.h"

#include <algorithm>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "package/ArchiveRouting.h"
#include "package/EntryOutput.h"
#include "package/InflateStream.h"
#include "package/InstallationPaths.h"
#include "package/delta/DeltaDecode.h"
#include "platform/FolderPath.h"
#include "platform/Links.h"
#include "platform/WindowsNames.h"

namespace package {

EntryWriter::EntryWriter(PatchPackage& package, bool intoArchive)
    : intoArchive(intoArchive),
      package_(package),
      fileSystem_(package.FileSystem()),
      archive_(package.FileSystem()),
      inBuffer_(std::make_unique_for_overwrite<uint8_t[]>(package_format::kChunkSize)),
      outBuffer_(std::make_unique_for_overwrite<uint8_t[]>(package_format::kChunkSize)) {}

EntryWriter::~EntryWriter() = default;

archive::OldBytes EntryWriter::ResultPlacement(const PackageEntry& entry) {
  return entry.delta.IsDelta() ? archive::OldBytes::kept : archive::OldBytes::mayBeOverwritten;
}

bool EntryWriter::LandsOnWindows(std::string_view path) {
  return platform::ReadWindowsPath(path).fault == platform::WindowsNameFault::none;
}

std::string EntryWriter::OutputFolder(const PackageEntry& entry, const std::string& target) {
  return entry.folder.empty() ? target : target + entry.folder + "/";
}

void EntryWriter::StartRun(ProgressCallback callback, void* callbackData) {
  callback_ = callback;
  callbackData_ = callbackData;
  streamDamaged_ = false;
  outputFolders_.clear();
  linkedFolders_.clear();
  unmadeFolders_.clear();
  madeFolders_.clear();
  entries_.clear();
  removals_.clear();
  basesChecked_.clear();
  stagingNames_.clear();
  wrongBaseFile_.clear();
  wrongBase_.clear();
  failure_ = RunFailure{};
}

int EntryWriter::FailToWrite(const PackageEntry& entry) {
  return Fail(kResultEntryFailed, entry.Path(), entry.Path() + " cannot be written", true);
}

int EntryWriter::Fail(int result, std::string file, std::string what, bool fromSystem) {
  return Fail(result, std::move(file), std::move(what),
              fromSystem ? platform::LastFileFailure() : platform::FileFailure{});
}

int EntryWriter::Fail(int result, std::string file, std::string what,
                      const platform::FileFailure& system) {
  if (failure_.result != kResultApplied) return result;  // the first failure is the one told
  failure_.result = result;
  failure_.file = std::move(file);
  failure_.what = std::move(what);
  failure_.system = system;
  if (system.kind != platform::FailureKind::none) failure_.what += ": " + system.Describe();
  return result;
}

int EntryWriter::LoadEntries() {
  const int loaded = package_.LoadDirectory();
  entries_ = package_.entries();
  return loaded;
}

void EntryWriter::Notify(int32_t event, const void* item) const {
  if (callback_) callback_(event, item, callbackData_);
}

int EntryWriter::WriteEntries(platform::File& packageFile, const std::string& target,
                              const EntryApplied& applied) {
  // No more lanes than entries they can take (a delta is written on this thread): a small patch
  // starts no thread, and opens no handle of the package, that it cannot use.
  const auto laneEntries =
      std::count_if(entries_.begin(), entries_.end(),
                    [](const PackageEntry& entry) { return !entry.delta.IsDelta(); });
  const int lanes = static_cast<int>(std::min<std::ptrdiff_t>(lanes_, laneEntries));
  if (lanes > 1) return WriteSideBySide(packageFile, target, applied, lanes);
  return WriteOneAtATime(packageFile, target, applied);
}

int EntryWriter::WriteOneAtATime(platform::File& packageFile, const std::string& target,
                                 const EntryApplied& applied) {
  const bool update = intoArchive;
  int failures = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const int result = WriteAndTell(packageFile, i, target, applied);
    if (result == kResultApplied) continue;
    if (update) return result;
    ++failures;
  }
  return failures == 0 ? kResultApplied : kResultEntryFailed;
}

int EntryWriter::WriteAndTell(platform::File& packageFile, std::size_t index,
                              const std::string& target, const EntryApplied& applied) {
  Notify(kEventEntryBegins, &entries_[index]);
  const int result = WriteEntry(packageFile, index, target);
  if (result == kResultApplied) {
    if (applied) applied(entries_[index]);
    Notify(kEventEntryApplied, &entries_[index]);
  }
  return result;
}

int EntryWriter::WriteEntry(platform::File& packageFile, std::size_t index,
                            const std::string& target) {
  const PackageEntry& entry = entries_[index];
  if (entry.delta.IsDelta()) return WriteDelta(packageFile, entry, target);
  std::unique_ptr<EntryOutput> output = OpenOutput(entry, target);
  if (!output) return FailToWrite(entry);

  auto progress = [this](uint32_t percent) { Notify(kEventProgress, &percent); };
  const InflateOutcome outcome = InflateStream(
      packageFile, entry.dataOffset, entry.packedSize, entry.unpackedSize, inBuffer_.get(),
      outBuffer_.get(), *output, callback_ ? InflateProgress(progress) : nullptr);
  if (outcome != InflateOutcome::complete) {
    streamDamaged_ = true;
    return Fail(kResultBadPackage, entry.Path(),
                "the stream of " + entry.Path() + " is damaged (" + Describe(outcome) + ")");
  }
  platform::ClearLastFileFailure();
  if (!output->Commit()) {
    return Fail(kResultEntryFailed, entry.Path(), entry.Path() + " cannot be put in place", true);
  }
  return kResultApplied;
}

std::string EntryWriter::StagingNameOf(const PackageEntry& entry) {
  const auto planned = stagingNames_.find(InstallationPathKey(entry.DiskPath()));
  return planned != stagingNames_.end() ? planned->second
                                        : archive_.StagingNameOf(entry.DiskPath());
}

std::unique_ptr<EntryOutput> EntryWriter::OpenOutput(const PackageEntry& entry,
                                                     const std::string& target) {
  OutputPlace place = PlaceOutput(entry, target);
  if (place.archiveOutput) return std::move(place.archiveOutput);
  if (place.disk.path.empty()) return nullptr;
  return place.disk.Open();
}

EntryWriter::OutputPlace EntryWriter::PlaceOutput(const PackageEntry& entry,
                                                  const std::string& target) {
  platform::ClearLastFileFailure();  // what a refusal below records is this entry's
  // The one place that decides where an entry goes: the patch archive for "Data/" and "Client/"
  // in an update, otherwise a plain file below the target. Nothing at all is made
  // for a path that would land outside the target.
  const std::string relativePath = entry.Path();
  OutputPlace place;
  if (intoArchive && IsArchiveBound(relativePath)) {
    place.archiveOutput =
        OpenArchiveOutput(archive_, relativePath, entry.unpackedSize, ResultPlacement(entry));
    return place;
  }
  if (!LandsOnWindows(relativePath)) {
    // Windows 不能使用这个文件名 (Windows cannot use this file name), for the box.
    platform::SetLastFileFailure(
        {"create", entry.Path(), "the name is one Windows cannot hold",
         "Windows \xB2\xBB\xC4\xDC\xCA\xB9\xD3\xC3\xD5\xE2\xB8\xF6\xCE\xC4\xBC\xFE\xC3\xFB",
         platform::FailureKind::other, 0});
    return place;
  }
  const std::string folderPath = OutputFolder(entry, target);
  if (outputFolders_.insert(folderPath).second && !MakeOutputFolder(target, entry.folder)) {
    linkedFolders_.insert(folderPath);
  }
  // A folder the system would not make: every entry in it fails with the system's reason for
  // that, not the "no such folder" of the open that would follow.
  if (const auto unmade = unmadeFolders_.find(folderPath); unmade != unmadeFolders_.end()) {
    platform::SetLastFileFailure(unmade->second);
    return place;
  }
  if (linkedFolders_.count(folderPath) != 0) {
    // 路径中的文件夹是链接，解压时不会经过链接 (a folder on the way is a link, which an unpack
    // never goes through), for the box.
    platform::SetLastFileFailure(
        {"create", entry.Path(), "a folder on its way is a link, which an unpack never follows",
         "\xC2\xB7\xBE\xB6\xD6\xD0\xB5\xC4\xCE\xC4\xBC\xFE\xBC\xD0\xCA\xC7\xC1\xB4\xBD\xD3\xA3\xAC"
         "\xBD\xE2\xD1\xB9\xCA\xB1\xB2\xBB\xBB\xE1\xBE\xAD\xB9\xFD\xC1\xB4\xBD\xD3",
         platform::FailureKind::other, 0});
    return place;
  }
  place.disk = {&fileSystem_, folderPath + entry.fileName, DiskMode(),
                intoArchive ? target + StagingNameOf(entry) : std::string(),
                stagedFileBatch_ ? stagedFileBatch_(entry) : nullptr};
  return place;
}

bool EntryWriter::MakeOutputFolder(const std::string& target, const std::string& folder) {
  // The target is there in an update (the installation); an unpack may be asked for one to make.
  // Looked at once, with the first output folder.
  if (outputFolders_.size() == 1 && !fileSystem_.Exists(target)) {
    platform::CreateFolderPath(fileSystem_, target);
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
    if (fileSystem_.Exists(path)) continue;
    if (!fileSystem_.MakeFolder(path)) {
      unmadeFolders_.emplace(target + folder + "/", platform::LastFileFailure());
      return true;
    }
    madeFolders_.push_back(path);
  }
  return true;
}

int EntryWriter::WriteDelta(platform::File& packageFile, const PackageEntry& entry,
                            const std::string& target) {
  // A memory shortage on the way (the base's bytes, the result's scratch space, a buffer) fails
  // the entry with its own result, never as a damaged package; what was made of its output is
  // discarded as for any failure.
  try {
    // The base is had whole (mapped, or read) before the output is made: an output placed where
    // the base lies (the same name in the archive, the same plain file) must not overwrite it
    // while it is read. None does before the commit: an archive-bound result goes elsewhere
    // (ResultPlacement), a plain one to its staged or temporary file.
    DeltaBase base;
    std::future<Sha256Digest> baseHash;  // declared after `base`, so it is done with it first
    const std::string relativePath = entry.Path();
    const bool archiveBound = intoArchive && IsArchiveBound(relativePath);
    platform::ClearLastFileFailure();
    if (!deltaBases_->Load(relativePath, archiveBound, entry.delta, base)) {
      return Fail(kResultEntryFailed, entry.Path(),
                  "the file " + entry.Path() + " the delta is made from cannot be read", true);
    }
    // The decoder writes the whole result into one range and reads its matches back from there.
    // Backed by a file on the target's disk, it costs the page cache, not private memory: a
    // disk without room for it fails the entry as a full disk does, before anything is written.
    platform::ClearLastFileFailure();
    std::unique_ptr<platform::WritableRange> scratch =
        fileSystem_.MapScratch(target, entry.unpackedSize);
    if (!scratch) {
      const platform::FileFailure& why = platform::LastFileFailure();
      if (why.kind == platform::FailureKind::noMemory) {
        return Fail(kResultOutOfMemory, entry.Path(),
                    "the memory to decode the delta of " + entry.Path() + " cannot be had", why);
      }
      return Fail(kResultEntryFailed, entry.Path(),
                  "the space to decode the delta of " + entry.Path() + " cannot be had", why);
    }
    // An update checked every base before its first write. An unpack checks each as it comes,
    // hashing it beside the decode: the output is kept only when the base proves right.
    if (!intoArchive) {
      baseHash =
          std::async(std::launch::async, [&base] { return Sha256::Of(base.data(), base.size()); });
    }
    std::unique_ptr<EntryOutput> output = OpenOutput(entry, target);
    if (!output) return FailToWrite(entry);
    packageFile.Seek(entry.dataOffset, platform::SeekFrom::begin);
    auto progress = [this](uint32_t percent) { Notify(kEventProgress, &percent); };
    const DeltaOutcome outcome =
        DecodeDelta(packageFile, entry.packedSize, entry.unpackedSize, entry.delta.resultHash,
                    base.data(), base.size(), inBuffer_.get(), scratch->data(), *output,
                    callback_ ? InflateProgress(progress) : nullptr);
    scratch.reset();
    // A base that differs explains whatever the decode made of it.
    if (baseHash.valid() && baseHash.get() != entry.delta.baseHash) {
      return Fail(kResultEntryFailed, entry.Path(),
                  entry.Path() + " differs from the file the delta was made from");
    }
    if (outcome == DeltaOutcome::outOfMemory) {
      return Fail(kResultOutOfMemory, entry.Path(),
                  "the memory to decode the delta of " + entry.Path() + " cannot be had");
    }
    // Any other failure is the package's: the base proved right (checked before an update's first
    // write, or hashed just now).
    if (outcome != DeltaOutcome::complete) {
      streamDamaged_ = true;
      return Fail(kResultBadPackage, entry.Path(),
                  "the delta of " + entry.Path() + " is damaged (" + Describe(outcome) + ")");
    }
    // An unpack's commit renames the new file over the base, which must not be mapped then.
    base.Release();
    platform::ClearLastFileFailure();
    if (!output->Commit()) {
      return Fail(kResultEntryFailed, entry.Path(), entry.Path() + " cannot be put in place", true);
    }
    return kResultApplied;
  } catch (const std::bad_alloc&) {
    return Fail(kResultOutOfMemory, entry.Path(),
                "the memory to decode the delta of " + entry.Path() + " cannot be had");
  }
}

int EntryWriter::ResolveReleases() {
  std::vector<PackageEntry> resolved;
  std::vector<bool> baseMatched;
  for (std::size_t first = 0; first < entries_.size();) {
    const std::size_t end = AlternativesEnd(entries_, first);
    PackageEntry& head = entries_[first];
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
    const std::string relativePath = head.Path();
    const bool archiveBound = intoArchive && IsArchiveBound(relativePath);
    std::optional<DeltaBases::Fingerprint> installed;
    try {
      installed = deltaBases_->FingerprintOf(relativePath, archiveBound);
    } catch (const std::bad_alloc&) {
      return Fail(kResultOutOfMemory, head.Path(),
                  "the memory to read " + head.Path() + " cannot be had");
    }
    if (installed && installed->size == head.unpackedSize &&
        installed->hash == head.delta.resultHash) {
      first = end;  // the new file already: left alone
      continue;
    }
    std::optional<std::size_t> chosen;
    bool matched = false;
    for (std::size_t i = first; i < end && !chosen; ++i) {
      const DeltaRecord& delta = entries_[i].delta;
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
        wrongBaseFile_ = head.Path();
        wrongBase_ =
            wrongBaseFile_ +
            (installed ? " differs from every version this update was made for" : " is missing");
        return Fail(kResultWrongBase, wrongBaseFile_, wrongBase_);
      }
      chosen = first;  // an unpack: the entry fails alone, as its base proves wrong
    }
    resolved.push_back(std::move(entries_[*chosen]));
    baseMatched.push_back(matched);
    first = end;
  }
  entries_ = std::move(resolved);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (baseMatched[i]) basesChecked_.insert(&entries_[i]);
  }
  return kResultApplied;
}

}  // namespace package
