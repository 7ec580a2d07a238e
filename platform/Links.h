// Links in the file system: names that lead somewhere else when a path passes through them.
#pragma once

#include <string>

namespace platform {

// True when `path` itself names a link that the system follows: a symbolic link on POSIX (also
// one that leads nowhere), a reparse point on Windows (a symbolic link or a junction). The last
// component is looked at, not followed; the folders before it are followed as usual. False when
// nothing is there or it cannot be looked at.
bool IsLink(const std::string& path);

}  // namespace platform
