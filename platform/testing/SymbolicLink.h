// Symbolic links for tests of the rule that a name the program owns is never written through one.
#pragma once

#include <string>

namespace testing_support {

// Makes a symbolic link to a file at `link` that leads to `target`, which need not exist. False
// where the system refuses (on Windows a user without the right to make links, or a system that
// keeps none); a test then skips what needs one.
bool MakeFileLink(const std::string& target, const std::string& link);

}  // namespace testing_support
