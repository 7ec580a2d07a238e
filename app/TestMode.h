// The test mode: unpacks the package as plain files below the current folder, no window.
#pragma once

#include <string>

class PatchPackage;

// Applies `package` to "./" with every entry written as a plain file, then shows the "unpacking
// finished" box captioned `title`, whatever the apply returned. A file error (a full disk, a
// vanished medium) ends the unpack instead: a stop box with the error, which names the file, and
// no "finished" box. Returns the process exit code.
int RunTestMode(PatchPackage& package, const std::string& title);
