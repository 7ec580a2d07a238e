// The package carried by the updater: a footer and a directory read from the end of the package
// file, and the application of its entries to a target folder.
//
// A PatchPackage owns two fixed 1 MiB buffers, allocated once; every entry's stream passes through
// them, so memory does not grow with the size of the packaged files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/ResourceArchive.h"
#include "package/DiskOutput.h"
#include "package/PackageFormat.h"
#include "package/PackageLocator.h"
#include "package/ResultCodes.h"
#include "package/delta/DeltaBase.h"
#include "package/delta/DeltaFormat.h"
#include "platform/File.h"

class EntryOutput;

// Receives the events of Apply (kEventEntryBegins, kEventEntryApplied, kEventProgress), a datum
// (the PackageEntry, or a uint32_t percentage that lives only for the call) and the caller's
// context, handed back unchanged.
using ProgressCallback = void (*)(int32_t event, const void* item, void* context);

// One directory record in memory.
struct PackageEntry {
  std::string fileName;  // the stored path after its last separator ('/' or '\')
  std::string folder;    // the stored path before its last separator; empty when it has none
  uint32_t unpackedSize = 0;
  uint32_t packedSize = 0;
  uint32_t dataOffset = 0;
  // How the stream makes the file; a whole zlib stream unless the package has a delta table.
  DeltaRecord delta;

  std::string GetFileName() const { return fileName; }
  std::string GetFolder() const { return folder; }
  // folder + "/" + fileName: the stored path with its last separator written as '/'. An entry
  // without folder gives "/" followed by the file name.
  std::string RelativePath() const { return folder + "/" + fileName; }

  bool operator==(const PackageEntry&) const = default;
};

// The entry of a record: its path split at the last separator, the three numbers copied.
PackageEntry MakeEntry(const DirectoryRecord& record);
// Where an entry's stream must end: before the delta table when the package has one, otherwise
// before the directory. `length` is the package's length; the directory was loaded.
uint64_t StreamsEnd(uint64_t length, const PackageFooter& footer);

// In a package made from several releases (kReleasePackageMagic), the ways to one file: a run of
// consecutive delta and fallback records of the same stored path. AlternativesEnd is the index
// behind the run that starts at `first` (first + 1 for any other record). AlternativesHoldTogether
// tells whether every run makes one file (the same size and result hash in every record), starts
// from bases that differ pairwise, and has at most one fallback, as its last record.
std::size_t AlternativesEnd(const std::vector<PackageEntry>& entries, std::size_t first);
bool AlternativesHoldTogether(const std::vector<PackageEntry>& entries);

// Whether an installation of data version `installed` may take the update of `footer`: it is
// older than the new version and at least the lowest it applies to (compared as signed 32-bit
// numbers, as the versions are stored).
bool VersionFits(uint32_t installed, const PackageFooter& footer);

class PatchPackage {
 public:
  // The package of the running executable, on the system's file system.
  PatchPackage();
  // The package at `packagePath` on `fileSystem` (tools and tests).
  PatchPackage(platform::FileSystem& fileSystem, std::string packagePath);
  virtual ~PatchPackage();
  PatchPackage(const PatchPackage&) = delete;
  PatchPackage& operator=(const PatchPackage&) = delete;

  std::string GetPackagePath() const { return packagePath_; }

  // Reads the footer and the directory of the package file at `path` into `footer` and
  // `entries`, which it clears first. Returns:
  //  kResultLoaded (1002)             loaded: `entries` holds footer.entryCount entries in order;
  //  kResultCannotOpenPackage (1000)  the file cannot be opened; the footer keeps its reset value;
  //  kResultBadPackage (1001)         the last 16 bytes of the package do not start with the
  //                                   magic (either kPackageMagic or, for a package with a delta
  //                                   table, kDeltaPackageMagic), the package is too short to hold
  //                                   a footer, the directory (and delta table) the footer counts
  //                                   cannot lie inside it (nothing beyond the package is read),
  //                                   a delta record is not one this patcher knows, or (in a
  //                                   package made from several releases) a file's
  //                                   alternatives do not hold together; `footer`
  //                                   holds the bytes read, if any. The package ends where the
  //                                   file ends, or, in a signed patch, before its certificate
  //                                   table (a PE image whose certificate table does not hold up
  //                                   has no package: see PackageLocator.h);
  //  kResultEmptyDirectory (1004)     the footer counts no entries; `footer` holds the bytes read.
  // After every result but 1002 `entries` is empty. A read error throws platform::FileError.
  int LoadDirectory(std::string path);
  // Empties `entries` and resets `footer` to {kPackageMagic, 0, 0, 0}.
  void ClearDirectory();

  // Reloads the directory from the package file and applies every entry below `target` (a folder;
  // a separator is appended when it ends in none; empty is a std::invalid_argument). Sends
  // kEventEntryBegins before each entry, kEventProgress while its stream is inflated, and
  // kEventEntryApplied after an entry that was written (and, in an update, staged). Returns
  // kResultApplied (1002) on success and kResultCannotOpenForApply (1006), with no event sent,
  // when the package file cannot be opened, or cannot be opened a second time to reload its
  // directory.
  //
  // Without `intoArchive` (the test mode's unpack) every entry is a plain file and stands alone:
  // an entry fails, and the walk goes on with the next, when its path is unsafe (it would land
  // outside `target`) or names no file Windows could hold (platform::ReadWindowsPath: a reserved
  // character, a control byte, a name of dots only; on either build), its output cannot be
  // created, or its stream is damaged, truncated or inflates to another size than recorded; a
  // failed entry leaves any earlier file of its name as it was and no partial file. Result
  // kResultEntryFailed (1005) when one or more failed. A directory that cannot be loaded leaves
  // nothing to apply: no event, result 1002 (callers check LoadDirectory's result before they
  // apply).
  //
  // With `intoArchive` set the update is one transaction over the patch archive
  // target + "Data/Patch0.qlp" and every plain file: entries under "Data/" or "Client/" go into
  // the archive at the place it chooses, the others are staged as plain files beside their
  // targets, and only at the commit are the index, the new version and the staged files put in
  // place (see doc/journal-format.md). Whatever stops the update before the commit leaves the
  // installation as it was: a package whose directory cannot be loaded, an entry that cannot
  // land (kResultBadPackage, 1001, before anything is written), a damaged stream
  // (kResultBadPackage), an entry that cannot be written (kResultEntryFailed), a file-layer error
  // (thrown as platform::FileError after the rollback), a kill or a power loss (undone by the
  // recovery of the next run). The walk stops at the first entry that fails. Also
  // kResultArchiveUnavailable (1007), with no event sent and nothing written, when the archive
  // cannot be opened for update; kResultWrongVersion (1009), with nothing written, when
  // `checkVersion` is set and the archive's version, read under the update's lock, no longer
  // fits the package's range; kResultIndexNotWritten (1008) when the index cannot be written;
  // kResultWrongBase (1010), with nothing written and `wrongBase` naming the file and what is
  // wrong with it, when a delta entry's base is missing or differs in size or SHA-256 from the
  // one the delta was made from (every base is checked before the first write). A delta whose
  // result has another size or hash than recorded fails the update (kResultBadPackage).
  //
  // In an unpack, the base of a delta entry is the plain file below `target`; an entry whose
  // base does not match fails alone.
  //
  // A package made from several releases is resolved against the installation first (in an
  // unpack, against `target`): of each file's alternatives none is applied when the file is the
  // new one already, else the delta whose base is the file, else the fallback. In an update a
  // file that none of them serves ends it with kResultWrongBase before the first write; in an
  // unpack that file's entry fails alone. Its removals are not entries: an update removes them
  // with its commit (plain files, and records of the patch archive whose name the base archive
  // does not hold: KeptRecords lists those kept), an unpack removes nothing (Removals lists
  // them). An update that would add more to the installation's disk than it has free refuses
  // with kResultNoRoom before the first write (RoomNeeded, RoomFree).
  //
  // The inflate that writes a stream is its check: no stream is inflated twice. A caller checks
  // the directory first (VerifyEntries), and the update's transaction undoes whatever a damaged
  // stream found later had changed.
  int Apply(std::string target, ProgressCallback callback, void* callbackData);

  // Checks, before anything is changed, that applying this package with `intoArchive` set can
  // succeed as far as the package itself decides: every entry's path is safe and names a file
  // (not empty, no separator at its end, its last component neither "." nor ".."); an entry bound
  // for the archive has a name the archive can hold and a size that fits behind the index region
  // below 2^31 - 1; every entry written to disk names a file Windows can hold
  // (platform::ReadWindowsPath), and none lands, as Windows reads its name, on the patch archive,
  // the base archive, the journal or a staging name (".updating"), nor names a file where another
  // entry or the patch archive needs a folder (letter case, '\' for '/', "." and empty components
  // and trailing dots and blanks ignored); every stream lies inside the file before the
  // directory and inflates cleanly (checksum included) to exactly its recorded size, by zlib's
  // rules: it passes only if InflateStream, which Apply inflates with, would accept it. Reloads
  // the directory first; false when it cannot be loaded (true for a directory of no entries).
  // What is inflated is thrown away. A read error throws platform::FileError. What depends on the
  // installation's archive (room in its index, where first fit places a file) is Apply's to find
  // out. An update does not need it (its own inflate judges each stream, inside its
  // transaction); it is there for tools and tests that ask whether a package is sound as a whole.
  bool Verify();
  // Verify without inflating the streams: all it checks by the directory (and the delta headers)
  // alone, which is quick. What an update would write where it must not is refused here, before
  // the update begins.
  bool VerifyEntries();

  // After Apply of a package made from several releases: the removals it held, in package order
  // (an unpack lists them and removes nothing); and, after an update, the names whose patch
  // archive record it kept because the base archive holds them too (dropping the record would
  // bring the base archive's older bytes back).
  const std::vector<PackageEntry>& Removals() const { return removals_; }
  const std::vector<std::string>& KeptRecords() const { return keptRecords_; }
  // After kResultNoRoom: the bytes the update would add to the installation's disk, and the bytes
  // free there.
  uint64_t RoomNeeded() const { return roomNeeded_; }
  uint64_t RoomFree() const { return roomFree_; }

  // After Apply: whether it stopped on a stream that did not inflate cleanly to its recorded size
  // (the package itself is damaged), as opposed to an entry this installation cannot take.
  bool StreamDamaged() const { return streamDamaged_; }

  // How many entries Apply may inflate at once (in an unpack and in an update), each on a thread
  // of its own with its own handle of the package and its own two buffers: at least 1, which is
  // the default and inflates every entry on the calling thread. With more, the file system must
  // take calls from several threads at once (the system's does). The events, the files made and
  // the result are those of one entry at a time: events in package order, an entry's output
  // committed in package order, archive places decided in package order, the first failing
  // entry's error thrown or its result returned.
  void SetLanes(int lanes) { lanes_ = lanes < 1 ? 1 : lanes; }

  PackageFooter footer;
  std::vector<PackageEntry> entries;
  // When set, entries bound for the game's resource archive go there instead of to plain files,
  // and the whole update is one transaction.
  bool intoArchive = false;
  // When set (with `intoArchive`), Apply checks the archive's version against the package's
  // range once it holds the archive for update.
  bool checkVersion = false;
  // The patch archive, opened and written by Apply when `intoArchive` is set.
  ResourceArchive archive;
  // After kResultWrongBase: the file as stored ("Data/a.dat"), and the file with what is wrong
  // with it ("Data/a.dat is missing").
  std::string wrongBaseFile;
  std::string wrongBase;

 private:
  // Verify, with the streams' inflation or without.
  bool Check(bool inflateStreams);
  // Called on Apply's thread, in package order, for each entry once its output is committed.
  using EntryApplied = std::function<void(const PackageEntry&)>;
  // Applies every entry into its output (DiskOutput's `diskMode` for plain files) and tells each
  // as it goes. An unpack (Mode::replaceAtCommit) tries every entry: kResultApplied when all were
  // applied, kResultEntryFailed otherwise. An update (Mode::stage) stops at the first entry that
  // fails and returns its result (as ApplyEntry's). On lanes_ threads when there are several
  // (ApplySideBySide, Lanes.cpp), else one at a time.
  int ApplyEntries(platform::File& packageFile, const std::string& target,
                   DiskOutput::Mode diskMode, const EntryApplied& applied);
  int ApplyOneAtATime(platform::File& packageFile, const std::string& target,
                      DiskOutput::Mode diskMode, const EntryApplied& applied);
  int ApplySideBySide(platform::File& packageFile, const std::string& target,
                      DiskOutput::Mode diskMode, const EntryApplied& applied);
  // Tells the entry begun, applies it (ApplyEntry), and once applied calls `applied` and tells it
  // applied. Its result.
  int ApplyAndTell(platform::File& packageFile, std::size_t index, const std::string& target,
                   DiskOutput::Mode diskMode, const EntryApplied& applied);
  // What two entries that land on the same file or archive record share, and no others do.
  std::string LandingKeyOf(const PackageEntry& entry) const;
  // The update of an installation: one transaction.
  int UpdateInstallation(platform::File& packageFile, const std::string& target);
  // kResultApplied, kResultBadPackage for a damaged stream, kResultEntryFailed when the output
  // cannot be made or committed.
  int ApplyEntry(platform::File& packageFile, std::size_t index, const std::string& target,
                 DiskOutput::Mode diskMode);
  // Where the inflated bytes of `entry` go; null when the entry cannot be written (the entry
  // fails).
  std::unique_ptr<EntryOutput> OpenOutput(const PackageEntry& entry, const std::string& target,
                                          DiskOutput::Mode diskMode);
  void Notify(int32_t event, const void* item) const;
  // The plain file of a disk-bound `entry`, relative to the installation, and in an update the
  // name it is staged under (the journal's: unique to this update).
  static std::string PlainFileOf(const PackageEntry& entry);
  std::string StagingNameOf(const PackageEntry& entry);
  // For an update: kResultApplied when every delta entry's base matches; kResultWrongBase, with
  // wrongBaseFile and wrongBase set, when one does not; kResultOutOfMemory when a base could not
  // be held to be checked.
  int CheckDeltaBases();
  // Resolves each file's alternatives against the installation (see Apply; the files below the
  // target deltaBases_ was made for) and takes the removals out of `entries` into removals_.
  // kResultApplied; kResultWrongBase (update only) with wrongBaseFile and wrongBase set; or
  // kResultOutOfMemory when an installed file could not be held to be hashed.
  int ResolveReleases();
  // In an update, before the first write: kResultNoRoom when what the update adds to the disk
  // (staged files, the archive's growth, the journal's copies) is more than the disk has free.
  int CheckRoom(const std::string& target, const PlacementCost& cost,
                const std::vector<journal_format::StagedFile>& staged);
  // Makes the folders of `folder` (an entry's, relative to `target`) that are missing, and the
  // target itself if need be; those below the target go into madeFolders_. False in an unpack
  // when a folder on the way below the target is a link: an unpack never writes through one
  // (an update follows the folders the player linked).
  bool MakeOutputFolder(const std::string& target, const std::string& folder);
  // Decodes a delta entry into its output, its base loaded first (before the output is placed,
  // so an output that takes the base's place never overwrites what is still being read). An
  // unpack hashes the base beside the decode and keeps the output only when it matches.
  // kResultOutOfMemory when the memory it needs cannot be had.
  int ApplyDelta(platform::File& packageFile, const PackageEntry& entry, const std::string& target,
                 DiskOutput::Mode diskMode);

  platform::FileSystem* fileSystem_;
  // The package file is read through this view, which ends where the package ends (before the
  // certificate table of a signed patch).
  PackageFileSystem packageFiles_;
  std::string packagePath_;
  ProgressCallback callback_ = nullptr;
  void* callbackData_ = nullptr;
  bool streamDamaged_ = false;  // see StreamDamaged
  int lanes_ = 1;               // see SetLanes
  std::unique_ptr<uint8_t[]> inBuffer_;
  std::unique_ptr<uint8_t[]> outBuffer_;
  // The bases of delta entries, for the Apply under way.
  std::unique_ptr<DeltaBases> deltaBases_;
  // The folders of plain files the Apply under way has made or found: each is made once, not
  // once per file (for thousands of small files, a path walk per folder above each one).
  std::set<std::string> outputFolders_;
  std::set<std::string> linkedFolders_;  // output folders an unpack refuses (a link on the way)
  // The folders below the target it made, in that order (an update removes them again when it
  // does not commit).
  std::vector<std::string> madeFolders_;
  // See Removals and KeptRecords.
  std::vector<PackageEntry> removals_;
  std::vector<std::string> keptRecords_;
  // The delta entries whose base ResolveReleases found to be the installed file already.
  std::set<const PackageEntry*> basesChecked_;
  uint64_t roomNeeded_ = 0;
  uint64_t roomFree_ = 0;
};
