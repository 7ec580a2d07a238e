// Runs a program the way a user would, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs `program` with `arguments` in the folder `workingFolder`, with standard input closed. Extra
// environment settings are "NAME=VALUE" strings added to this process's environment.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder,
                     const std::vector<std::string>& environment = {});

}  // namespace testing_support
