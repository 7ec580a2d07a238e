// The commands of qlp, the tool for looking into and editing resource archives.
//
// Each command takes the words after its name and returns the process's exit code: 0 done,
// 1 failed (or, for check, problems found), 2 the words were wrong. Messages for people go to
// `err`, results to `out`. Names are shown as UTF-8; on disk they are GBK.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/File.h"

namespace qlp {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadUsage = 2;

struct Console {
  platform::FileSystem& fs;
  std::ostream& out;
  std::ostream& err;
};

using Words = std::vector<std::string>;

int CreateCommand(const Words& words, Console& console);
int ListCommand(const Words& words, Console& console);
int AddCommand(const Words& words, Console& console);
int ExtractCommand(const Words& words, Console& console);
int CheckCommand(const Words& words, Console& console);

// The whole help text.
const char* UsageText();

// Reports a mistake in the command's words, with a pointer to --help; returns kBadUsage.
int BadUsage(Console& console, const std::string& message);

}  // namespace qlp
