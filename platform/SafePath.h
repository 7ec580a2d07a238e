// Whether a stored relative path may be written below a target folder.
#pragma once

#include <string_view>

namespace platform {

// True when `relativePath` (the stored path, or folder + "/" + file name) names a file inside the
// folder it is applied to, on every system the updater runs on. False when:
//  - it has no file name (empty, or it ends with a separator);
//  - a component is ".." (either separator, '/' or '\', counts);
//  - it holds a ':' anywhere (a drive letter or an alternate data stream on Windows);
//  - it starts with two separators (a network share or a device on Windows);
//  - a component is a reserved device name: CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9, in any
//    letter case, with or without an extension, with spaces before the extension or not.
// One leading separator, doubled separators further on and "." components are harmless: the path is
// always appended to the target, so "/abs" lands at target/abs.
bool IsSafeRelativePath(std::string_view relativePath);

// True for a path component that Windows takes as a device rather than a file ("nul", "COM1.txt").
bool IsReservedDeviceName(std::string_view component);

}  // namespace platform
