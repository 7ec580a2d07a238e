// Runs the built qlp program and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace qlp_testing {

struct QlpRun {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs qlp with `args` in the folder `workingFolder`, no input, and waits for it.
QlpRun RunQlp(const std::vector<std::string>& args, const std::string& workingFolder);

}  // namespace qlp_testing
