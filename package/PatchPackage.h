// The package carried by the updater as read: a footer, a directory (and a delta table) read from
// the end of the package file, and the checks made of them before anything is changed. What is
// done with it is another object's: PackageUnpack (the test mode's unpack into a folder) and
// InstallationUpdate (the update of an installation, one transaction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageFormat.h"
#include "package/PackageLocator.h"
#include "package/ResultCodes.h"
#include "package/delta/DeltaFormat.h"
#include "platform/File.h"

namespace package {

// Receives the events of an unpack or an update (kEventEntryBegins, kEventEntryApplied,
// kEventProgress), a datum (the PackageEntry, or a uint32_t percentage that lives only for the
// call) and the caller's context, handed back unchanged.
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
  // The stored path with its last separator written as '/' ("Data/a.dat", "Docs\\x/b.txt"); the
  // file name alone for an entry without a folder. The name the archive, the checks and the
  // player are given.
  std::string Path() const { return folder.empty() ? fileName : folder + "/" + fileName; }
  // The plain file an entry bound for the disk makes, relative to the installation (or the unpack
  // folder): Path() without leading separators, since a stored "/Docs" names no other place.
  std::string DiskPath() const {
    std::string path = Path();
    path.erase(0, path.find_first_not_of("/\\"));
    return path;
  }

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
  PatchPackage(const PatchPackage&) = delete;
  PatchPackage& operator=(const PatchPackage&) = delete;

  std::string GetPackagePath() const { return packagePath_; }
  // The file system the package and its targets are on, and the view of it that reads the
  // package file: it ends where the package ends (before the certificate table of a signed patch).
  platform::FileSystem& FileSystem() const { return *fileSystem_; }
  platform::FileSystem& PackageFiles() { return packageFiles_; }

  // What the last LoadDirectory read (or the reset values).
  const PackageFooter& footer() const { return footer_; }
  const std::vector<PackageEntry>& entries() const { return entries_; }

  // Reads the footer and the directory of the package file at `path`, clearing what was read
  // before. Returns:
  //  kResultLoaded (1002)             loaded: entries() holds footer().entryCount entries in order;
  //  kResultCannotOpenPackage (1000)  the file cannot be opened; the footer keeps its reset value;
  //  kResultBadPackage (1001)         the last 16 bytes of the package do not start with the
  //                                   magic (either kPackageMagic or, for a package with a delta
  //                                   table, kDeltaPackageMagic), the package is too short to hold
  //                                   a footer, the directory (and delta table) the footer counts
  //                                   cannot lie inside it (nothing beyond the package is read),
  //                                   a delta record is not one this patcher knows, or (in a
  //                                   package made from several releases) a file's
  //                                   alternatives do not hold together; the footer
  //                                   holds the bytes read, if any. The package ends where the
  //                                   file ends, or, in a signed patch, before its certificate
  //                                   table (a PE image whose certificate table does not hold up
  //                                   has no package: see PackageLocator.h);
  //  kResultEmptyDirectory (1004)     the footer counts no entries; the footer holds the bytes
  //  read.
  // After every result but 1002 entries() is empty. A read error throws platform::FileError.
  int LoadDirectory(std::string path);
  // LoadDirectory of the package's own file.
  int LoadDirectory() { return LoadDirectory(packagePath_); }
  // Empties the entries and resets the footer to {kPackageMagic, 0, 0, 0}.
  void ClearDirectory();

  // Checks, before anything is changed, that applying this package as an update can succeed as
  // far as the package itself decides: every entry's path is safe and names a file (not empty,
  // no separator at its end, its last component neither "." nor ".."); an entry bound for the
  // archive has a name the archive can hold and a size that fits behind the index region below
  // 2^31 - 1; every entry written to disk names a file Windows can hold
  // (platform::ReadWindowsPath), and none lands, as Windows reads its name, on the patch archive,
  // the base archive, the journal or a staging name (".updating"), nor names a file where another
  // entry or the patch archive needs a folder (letter case, '\' for '/', "." and empty components
  // and trailing dots and blanks ignored); every stream lies inside the file before the
  // directory and inflates cleanly (checksum included) to exactly its recorded size, by zlib's
  // rules: it passes only if InflateStream, which the update inflates with, would accept it.
  // Reloads the directory first; false when it cannot be loaded (true for a directory of no
  // entries). What is inflated is thrown away. A read error throws platform::FileError. What
  // depends on the installation's archive (room in its index, where first fit places a file) is
  // the update's to find out. An update does not need it (its own inflate judges each stream,
  // inside its transaction); it is there for tools and tests that ask whether a package is sound
  // as a whole.
  bool Verify();
  // Verify without inflating the streams: all it checks by the directory (and the delta headers)
  // alone, which is quick. What an update would write where it must not is refused here, before
  // the update begins.
  bool VerifyEntries();
  // After Verify or VerifyEntries answered false: what the package does wrong, in English for the
  // log ("Docs/CON.txt is a name Windows cannot hold").
  const std::string& CheckFailure() const { return checkFailure_; }

 private:
  // Verify, with the streams' inflation or without.
  bool Check(bool inflateStreams);

  platform::FileSystem* fileSystem_;
  PackageFileSystem packageFiles_;  // see PackageFiles
  std::string packagePath_;
  PackageFooter footer_;
  std::vector<PackageEntry> entries_;
  std::string checkFailure_;  // see CheckFailure
};

}  // namespace package
