// The numbers that PatchPackage, PackageUnpack and InstallationUpdate hand back and the events
// they report while they write. They form one numbering: 1002 is the success of every operation
// and also the progress event.
#pragma once

#include <cstdint>

namespace package {

// Results of LoadDirectory.
inline constexpr int kResultCannotOpenPackage = 1000;  // the package file cannot be opened
inline constexpr int kResultBadPackage = 1001;         // wrong magic, or a directory too large
inline constexpr int kResultLoaded = 1002;             // the directory was read (LoadDirectory)
// Results of an unpack or an update (Run) and of one entry.
inline constexpr int kResultApplied = 1002;         // success
inline constexpr int kResultEmptyDirectory = 1004;  // the footer counts no entries
inline constexpr int kResultEntryFailed = 1005;     // at least one entry was not applied
inline constexpr int kResultCannotOpenForApply = 1006;
inline constexpr int kResultArchiveUnavailable = 1007;  // the patch archive cannot be opened
inline constexpr int kResultIndexNotWritten = 1008;     // the archive's index could not be written
inline constexpr int kResultWrongVersion = 1009;  // the archive's version no longer fits the update
// A delta entry's base is missing or not the file the delta was made from; nothing was written.
inline constexpr int kResultWrongBase = 1010;
// The memory a delta entry needs (its base, the decoder's window) could not be had. Not a damaged
// package: the same update may apply on a machine with more memory free. An update changed
// nothing; an unpack failed that entry alone.
inline constexpr int kResultOutOfMemory = 1011;
// The update would add more to the installation's disk than it has free; nothing was written.
inline constexpr int kResultNoRoom = 1012;

// Events sent to the ProgressCallback.
inline constexpr int32_t kEventEntryBegins = 1000;   // datum: the PackageEntry
inline constexpr int32_t kEventEntryApplied = 1001;  // datum: the PackageEntry
inline constexpr int32_t kEventProgress = 1002;      // datum: uint32_t percentage, 0 to 100

}  // namespace package
