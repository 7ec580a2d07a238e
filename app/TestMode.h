// The test mode: unpacks the package as plain files below the current folder, no window.
#pragma once

#include <string>

namespace package {
class PatchPackage;
}  // namespace package

namespace app {

// Unpacks `package` into "./" with every entry written as a plain file, `lanes` entries at a
// time (see EntryWriter::SetLanes), then shows the "unpacking
// finished" box captioned `title` (exit code 0). When an entry could not be unpacked, or the
// package could not be read again, it shows the "update failed, run it again" box instead (exit
// code 3). A file error (a full disk, a vanished medium) ends the unpack: a stop box with the
// error, which names the file, and no "finished" box (exit code 2). A package without a directory
// unpacks nothing and counts as finished. Returns the process exit code.
int RunTestMode(package::PatchPackage& package, const std::string& title, int lanes = 1);

}  // namespace app
