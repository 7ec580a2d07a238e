// What the test mode's unpack (PackageUnpack) and the update of an installation
// (InstallationUpdate) share: the walk that writes a package's entries into their outputs, one at
// a time or side by side on lanes, with the events of each entry sent in package order.
//
// An EntryWriter owns two fixed 1 MiB buffers, allocated once, and each lane two of its own;
// every entry's stream passes through them, so memory does not grow with the size of the packaged
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ResourceArchive.h"
#include "package/DiskOutput.h"
#include "package/PatchPackage.h"
#include "package/ResultCodes.h"
#include "package/delta/DeltaBase.h"
#include "platform/File.h"
#include "platform/FileFailure.h"

namespace package {

class EntryOutput;

// A plain file's output as decided, not yet made: DiskOutput::Open's arguments. Open may run on
// any thread (a lane makes its entry's file), since it touches nothing but the file system.
struct DiskTarget {
  platform::FileSystem* fileSystem = nullptr;
  std::string path;  // empty: none
  DiskOutput::Mode mode = DiskOutput::Mode::replaceAtCommit;
  std::string temporaryPath;
  platform::FlushBatch* flushes = nullptr;
  // A staged file (mode stage) is committed on the calling thread, in package order, where it
  // goes to the flush batch; a file renamed into place at its commit is committed by its lane.
  bool CommittedByItsLane() const {
    return !path.empty() && mode == DiskOutput::Mode::replaceAtCommit;
  }
  std::unique_ptr<DiskOutput> Open() const {
    return DiskOutput::Open(*fileSystem, path, mode, temporaryPath, flushes);
  }
};

// What stopped a run, or failed its first failing entry: for the player's box and the log.
struct RunFailure {
  int result = kResultApplied;  // the run's result for it
  // The file at fault as the player knows it: an entry's path ("Data/a.dat"), the patch archive
  // ("Data/Patch0.qlp"), the patch itself; empty when no one file is.
  std::string file;
  // In English, for the log: what went wrong, and why where the system said.
  std::string what;
  // The system's answer, when a call of the file system failed (kind none otherwise).
  platform::FileFailure system;
  // Why the patch archive could not be opened for update (kResultArchiveUnavailable).
  archive::OpenRefusal refusal = archive::OpenRefusal::none;
  archive::RecoveryResult recovery = archive::RecoveryResult::nothing;  // with updateUnfinished
  // The update passed its commit point: what it writes is in place but for a file still staged,
  // which the next run puts in place.
  bool committed = false;
};

class EntryWriter {
 public:
  // Set for the update of an installation: entries bound for "Data/" and "Client/" go into the
  // patch archive and the whole update is one transaction. Clear for the test mode's unpack,
  // where every entry is a plain file that stands alone.
  const bool intoArchive;

  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // How many entries may be inflated at once, each on a thread of its own with its own handle of
  // the package and its own two buffers: at least 1, which is the default and inflates every
  // entry on the calling thread. With more, the file system must take calls from several threads
  // at once (the system's does). The events, the files made and the result are those of one entry
  // at a time: events in package order, an entry's output committed in package order, archive
  // places decided in package order, the first failing entry's error thrown or its result
  // returned.
  void SetLanes(int lanes) { lanes_ = lanes < 1 ? 1 : lanes; }

  // After a run that did not succeed: what stopped it (an unpack: its first failing entry).
  const RunFailure& failure() const { return failure_; }

  // After a run: whether it stopped on a stream that did not inflate cleanly to its recorded size
  // (the package itself is damaged), as opposed to an entry this installation cannot take.
  bool StreamDamaged() const { return streamDamaged_; }

  // The entries of the run under way or last run: the package's directory as reloaded, a package
  // made from several releases resolved. The events' items point into it.
  const std::vector<PackageEntry>& entries() const { return entries_; }

  // After a run of a package made from several releases: the removals it held, in package order.
  const std::vector<PackageEntry>& Removals() const { return removals_; }

 protected:
  EntryWriter(PatchPackage& package, bool intoArchive);
  ~EntryWriter();

  // Forgets what an earlier run left and takes the receiver of this run's events.
  void StartRun(ProgressCallback callback, void* callbackData);
  // The package's directory, reloaded from its file into entries_: the entries this run writes.
  // LoadDirectory's result.
  int LoadEntries();
  // Resolves each file's alternatives against the files below the target deltaBases_ was made for
  // (of each file's alternatives none when the file is the new one already, else the delta whose
  // base is the file, else the fallback) and takes the removals out of entries_ into removals_.
  // A file that none of them serves: in an update kResultWrongBase, with wrongBaseFile_ and
  // wrongBase_ set; in an unpack its first alternative stays, and fails alone. kResultApplied;
  // kResultOutOfMemory when an installed file could not be held to be hashed.
  int ResolveReleases();

  // Called on the calling thread, in package order, for each entry once its output is committed.
  using EntryApplied = std::function<void(const PackageEntry&)>;
  // Writes every entry of entries_ into its output (a plain file as DiskMode says) and
  // tells each as it goes: kEventEntryBegins before it, kEventProgress while its stream is
  // inflated, kEventEntryApplied once written. An unpack tries every entry: kResultApplied when
  // all were applied, kResultEntryFailed otherwise. An update stops at the first entry that fails
  // and returns its result: kResultBadPackage for a damaged stream (StreamDamaged),
  // kResultEntryFailed when the output cannot be made or committed, kResultOutOfMemory.
  int WriteEntries(platform::File& packageFile, const std::string& target,
                   const EntryApplied& applied);

  // Records what failed, once per run: the first failure is the one told. Returns `result`. With
  // `fromSystem` the calling thread's last file failure (platform::LastFileFailure) goes with
  // it, its reason added to `what`.
  int Fail(int result, std::string file, std::string what, bool fromSystem = false);
  // The same with the system's answer given (one met earlier, or on another thread).
  int Fail(int result, std::string file, std::string what, const platform::FileFailure& system);
  // kResultEntryFailed for an output OpenOutput could not make, told with why.
  int FailToWrite(const PackageEntry& entry);

  // In an update, the name an entry's plain file is staged under (the journal's: unique to this
  // update), one for every spelling of the file (stagingNames_, from the update's plan).
  std::string StagingNameOf(const PackageEntry& entry);

  // A delta's result never takes its base's place in the archive: the base stays as it is until
  // the commit, so the journal need not save it, and its range is free space afterwards.
  static archive::OldBytes ResultPlacement(const PackageEntry& entry);
  // Whether a plain file's path names a file that Windows can hold below the target. The native
  // build refuses what the Windows build could not write, so that the two apply the same packages.
  static bool LandsOnWindows(std::string_view path);
  // The folder a disk-bound entry's file goes to, ending in a separator.
  static std::string OutputFolder(const PackageEntry& entry, const std::string& target);

  PatchPackage& package_;
  platform::FileSystem& fileSystem_;
  std::vector<PackageEntry> entries_;  // see LoadEntries
  // The patch archive of an update; an unpack never opens it.
  archive::ResourceArchive archive_;
  // The bases of delta entries, for the run under way.
  std::unique_ptr<DeltaBases> deltaBases_;
  // The folders below the target the run made, in the order made (an update removes them again
  // when it does not commit).
  std::vector<std::string> madeFolders_;
  std::vector<PackageEntry> removals_;  // see Removals
  // The delta entries whose base ResolveReleases found to be the installed file already.
  std::set<const PackageEntry*> basesChecked_;
  // After kResultWrongBase: the file as stored ("Data/a.dat"), and the file with what is wrong
  // with it ("Data/a.dat is missing").
  std::string wrongBaseFile_;
  std::string wrongBase_;
  RunFailure failure_;  // see failure()
  // An update's staging name of each plain file, by the file's name as Windows reads it
  // (InstallationPathKey): every spelling of one file is staged under one name, its first's.
  std::map<std::string, std::string> stagingNames_;
  // In an update, the flush batch that an entry's staged file goes to, open, once whole (see
  // DiskOutput::Open), or null for an entry whose file a later entry makes anew. Asked on the
  // calling thread, in package order. Unset in an unpack.
  std::function<platform::FlushBatch*(const PackageEntry&)> stagedFileBatch_;

 private:
  // Plain files: an unpack renames each into place once whole, without waiting for the disk; an
  // update stages each for its commit (see DiskOutput).
  DiskOutput::Mode DiskMode() const {
    return intoArchive ? DiskOutput::Mode::stage : DiskOutput::Mode::replaceAtCommit;
  }
  int WriteOneAtATime(platform::File& packageFile, const std::string& target,
                      const EntryApplied& applied);
  // On `laneCount` threads, at most lanes_ (Lanes.cpp).
  int WriteSideBySide(platform::File& packageFile, const std::string& target,
                      const EntryApplied& applied, int laneCount);
  // Tells the entry begun, writes it (WriteEntry), and once written calls `applied` and tells it
  // applied. Its result.
  int WriteAndTell(platform::File& packageFile, std::size_t index, const std::string& target,
                   const EntryApplied& applied);
  // What two entries that land on the same file or archive record share, and no others do.
  std::string LandingKeyOf(const PackageEntry& entry) const;
  // kResultApplied, kResultBadPackage for a damaged stream, kResultEntryFailed when the output
  // cannot be made or committed.
  int WriteEntry(platform::File& packageFile, std::size_t index, const std::string& target);
  // Where the inflated bytes of `entry` go; null when the entry cannot be written (the entry
  // fails, with why recorded as the calling thread's last file failure).
  std::unique_ptr<EntryOutput> OpenOutput(const PackageEntry& entry, const std::string& target);
  // OpenOutput's first half, which must run on the calling thread in package order: an
  // archive-bound entry's place decided and its output made, or a plain file's folders made
  // and its name checked. Neither set when the entry cannot be written (why is recorded).
  struct OutputPlace {
    std::unique_ptr<EntryOutput> archiveOutput;
    DiskTarget disk;
  };
  OutputPlace PlaceOutput(const PackageEntry& entry, const std::string& target);
  void Notify(int32_t event, const void* item) const;
  // Makes the folders of `folder` (an entry's, relative to `target`) that are missing, and the
  // target itself if need be; those below the target go into madeFolders_. False in an unpack
  // when a folder on the way below the target is a link: an unpack never writes through one
  // (an update follows the folders the player linked).
  bool MakeOutputFolder(const std::string& target, const std::string& folder);
  // Decodes a delta entry into its output, its base loaded first (before the output is placed,
  // so an output that takes the base's place never overwrites what is still being read). An
  // unpack hashes the base beside the decode and keeps the output only when it matches. The
  // result is decoded into scratch space of its size on the target's disk
  // (FileSystem::MapScratch). kResultOutOfMemory when the memory it needs cannot be had;
  // kResultEntryFailed, with the system's reason, when the disk has no room for the scratch
  // space.
  int WriteDelta(platform::File& packageFile, const PackageEntry& entry, const std::string& target);

  ProgressCallback callback_ = nullptr;
  void* callbackData_ = nullptr;
  bool streamDamaged_ = false;  // see StreamDamaged
  int lanes_ = 1;               // see SetLanes
  std::unique_ptr<uint8_t[]> inBuffer_;
  std::unique_ptr<uint8_t[]> outBuffer_;
  // The folders of plain files the run has made or found: each is made once, not once per file
  // (for thousands of small files, a path walk per folder above each one).
  std::set<std::string> outputFolders_;
  std::set<std::string> linkedFolders_;  // output folders an unpack refuses (a link on the way)
  // Output folders the system would not make, with why.
  std::map<std::string, platform::FileFailure> unmadeFolders_;
};

}  // namespace package
