#include "app/RunModes.h"

#include "platform/Process.h"

namespace app {

bool testMode = false;
bool launcherMode = false;

namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

RunModes ParseRunModes(std::string_view commandLine) {
  RunModes modes;
  std::string_view rest = commandLine.substr(0, kCommandLineLimit);
  while (!rest.empty()) {
    std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    // For the last word `end` is npos, so the word's own size is removed.
    rest.remove_prefix(word.size());

    // A word has at least one character here, as leading spaces are gone, so substr(1) cannot
    // throw; "/" leaves an empty rest, matching neither switch.
    std::string_view afterFirst = word.substr(1);
    if (EqualsIgnoringAsciiCase(afterFirst, "Launcher")) {
      modes.launcherMode = true;
    } else if (EqualsIgnoringAsciiCase(afterFirst, "test")) {
      modes.testMode = true;
    }
  }
  return modes;
}

void ReadRunModes() {
  RunModes modes = ParseRunModes(platform::CommandLine());
  if (modes.testMode) testMode = true;
  if (modes.launcherMode) launcherMode = true;
}

}  // namespace app
