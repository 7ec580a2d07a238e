// Stored paths as the installation's file system sees them: which entries name no file, which
// collide with one another as file and folder, and which would land on the patcher's own files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace package {

// The key under which two disk-bound paths name the same file on Windows (the key of
// platform::ReadWindowsPath): '\' read as '/', empty and "." components dropped, trailing dots and
// blanks of every component dropped, ASCII letters upper-cased, the rest joined with '/'.
// "./data\\Patch0.QLP", "/Data//patch0.qlp" and "Data./Patch0.qlp " all give "DATA/PATCH0.QLP".
// Empty for a path that Windows cannot take as a file at all.
std::string InstallationPathKey(std::string_view relativePath);

// True when `relativePath` names a folder rather than a file: it is empty, ends in a separator
// ('/' or '\') or its last component is "." or "..".
bool NamesNoFile(std::string_view relativePath);

// True when a disk-bound `relativePath` lands, as Windows reads it, on a file the patcher itself
// keeps: the patch archive, the base archive, the patch archive's journal, any other archive or
// journal in their folder ("DATA./Patch5.qlp"), or a staging file (a name ending in ".updating",
// which another entry is written under before it takes its place).
// A last component in the form of a short (8.3) name with the extension Windows gives the
// journal's or a staging file's short name ("PATCH0~1.JOU", "README~1.UPD") counts too: it may
// be one of them. A path Windows cannot take at all is no patcher file (it is refused anyway).
bool IsPatcherFile(std::string_view relativePath);

// The index of a path in `diskPaths` (stored paths, all disk-bound) that names a file some other
// path of the list, or the patch archive, needs as a folder: "Docs/x" beside "Docs/x/y.txt", or
// "Data" (the patch archive's folder). -1 when there is none. The same file named twice is no
// collision.
std::ptrdiff_t FindFileFolderCollision(const std::vector<std::string_view>& diskPaths);

}  // namespace package
