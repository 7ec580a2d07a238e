// The test mode's unpack: every entry of a package written as a plain file below a folder.
#pragma once

#include <string>

#include "package/EntryWriter.h"
#include "package/PatchPackage.h"

namespace package {

class PackageUnpack final : public EntryWriter {
 public:
  explicit PackageUnpack(PatchPackage& package) : EntryWriter(package, /*intoArchive=*/false) {}

  // Reloads the directory from the package file and writes every entry below `target` (a folder,
  // made if missing; a separator is appended when it ends in none; empty is a
  // std::invalid_argument), each as a plain file that stands alone. Sends kEventEntryBegins
  // before each entry, kEventProgress while its stream is inflated, and kEventEntryApplied after
  // an entry that was written.
  //
  // An entry fails, and the walk goes on with the next, when its path is unsafe (it would land
  // outside `target`) or names no file Windows could hold (platform::ReadWindowsPath: a reserved
  // character, a control byte, a name of dots only; on either build), a folder on its way below
  // `target` is a link, its output cannot be created, or its stream is damaged, truncated or
  // inflates to another size than recorded; a failed entry leaves any earlier file of its name as
  // it was and no partial file. The base of a delta entry is the plain file below `target`; an
  // entry whose base does not match fails alone. Of a package made from several releases each
  // file's alternatives are resolved against `target` (see EntryWriter::ResolveReleases) and its
  // removals are listed (Removals), not made.
  //
  // Returns kResultApplied (1002) when every entry was written, kResultEntryFailed (1005) when one
  // or more failed, and kResultCannotOpenForApply (1006), with no event sent, when the package
  // file cannot be opened, or cannot be opened a second time to reload its directory. A directory
  // that cannot be loaded leaves nothing to unpack: no event, result 1002 (callers check
  // LoadDirectory's result first). A file-layer error throws platform::FileError.
  int Apply(std::string target, ProgressCallback callback, void* callbackData);
};

}  // namespace package
