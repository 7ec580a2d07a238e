// Replays, for every fuzz target, its seed corpus and every input kept under
// fuzz/regressions/<target>/ (inputs a fuzzing run once crashed on), as ordinary tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

namespace hostile {

namespace {

// Supplies the test driver's side of the targets: a broken rule becomes an exception, which ends
// that input's run and is recorded as a test failure. Replay catches it per input, so the
// remaining inputs still run. Both tests are instantiated for each target in the list.
struct Broken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

void InvariantBroken(const std::string& what) {
  throw Broken(what);
}

namespace {

namespace fs = std::filesystem;

class FuzzRegression : public ::testing::TestWithParam<FuzzTarget> {
 protected:
  void Replay(const std::string& name, const Bytes& input) {
    // Broken derives from std::exception, so its handler has to come first.
    try {
      GetParam().run(input.data(), input.size());
    } catch (const Broken& broken) {
      ADD_FAILURE() << name << ": " << broken.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << name << ": an exception escaped: " << error.what();
    }
  }
};

TEST_P(FuzzRegression, SeedsPass) {
  int n = 0;
  for (const Bytes& seed : GetParam().seeds())
    Replay("seed " + std::to_string(++n), seed);
  // Without this, a target with no seeds would pass untested.
  EXPECT_GT(n, 0);
}

TEST_P(FuzzRegression, KeptCrashInputsPass) {
  const fs::path folder = fs::path(FUZZ_REGRESSIONS_DIR) / GetParam().name;
  // Fatal, because iterating over a missing folder would throw; a folder without inputs passes.
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (!item.is_regular_file() || item.path().filename().string().starts_with(".")) continue;
    Replay(item.path().filename().string(), ReadFileBytes(item.path().string()));
  }
}

// GoogleTest takes only letters, digits and underscores in these names, and no duplicates.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(FuzzTargets()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hostile
