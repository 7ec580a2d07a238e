// Stored paths as the installation's file system sees them: which entries name no file, which
// collide with one another as file and folder, and which would land on the patcher's own files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The key under which two disk-bound paths name the same place: '\' read as '/', empty and "."
// components dropped, ASCII letters upper-cased (Windows file systems ignore their case), the
// rest joined with '/'. "./data\\Patch0.QLP" and "/Data//patch0.qlp" both give "DATA/PATCH0.QLP".
// A ".." component is kept as it is (such a path is unsafe anyway).
std::string InstallationPathKey(std::string_view relativePath);

// True when `relativePath` names a folder rather than a file: it is empty, ends in a separator
// ('/' or '\') or its last component is "." or "..".
bool NamesNoFile(std::string_view relativePath);

// True when a disk-bound `relativePath` lands on a file the patcher itself keeps: the patch
// archive, the base archive, the patch archive's journal, or a staging file (a name ending in
// ".updating", which another entry is written under before it takes its place).
bool IsPatcherFile(std::string_view relativePath);

// The index of a path in `diskPaths` (stored paths, all disk-bound) that names a file some other
// path of the list, or the patch archive, needs as a folder: "Docs/x" beside "Docs/x/y.txt", or
// "Data" (the patch archive's folder). -1 when there is none. The same file named twice is no
// collision.
std::ptrdiff_t FindFileFolderCollision(const std::vector<std::string_view>& diskPaths);
