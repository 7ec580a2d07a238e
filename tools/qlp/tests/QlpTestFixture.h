// The built qlp run as a user runs it, in a scratch folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"

namespace qlp_testing {

using QlpRun = testing_support::RunResult;

class QlpTest : public ::testing::Test {
 protected:
  // The tool's text output, with Windows line ends read as "\n" so one expectation fits both.
  QlpRun Qlp(const std::vector<std::string>& args) {
    QlpRun run = testing_support::RunProgram(QLP_PATH, args, dir_.path());
    for (std::string* text : {&run.out, &run.err}) {
      for (std::size_t at = 0; (at = text->find("\r\n", at)) != std::string::npos;) {
        text->erase(at, 1);
      }
    }
    return run;
  }
  std::string At(const std::string& relative) { return dir_ / relative; }

  testing_support::ScratchFolder dir_;
};

}  // namespace qlp_testing
