// A fresh scratch folder for the shared test helpers, made by each system's own means (the Windows
// C run-time has no mkdtemp).
#pragma once

#include <string>

namespace testing_support {

// Replaces the trailing "XXXXXX" of `pattern` with characters that make a new folder's name and
// creates that folder. Returns false, with `pattern` in an unspecified state, when no folder could
// be made.
bool MakeTempFolder(std::string& pattern);

}  // namespace testing_support
