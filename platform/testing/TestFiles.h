// Helpers for tests that touch real files: a scratch folder that removes itself, and whole-file
// reads and writes that go straight to the system (not through the layer under test).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it on destruction.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Throws std::runtime_error when the file cannot be read or written. WriteWholeFile creates the
// folders above the file.
Bytes ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const Bytes& bytes);
void WriteWholeFile(const std::string& path, const std::string& text);
bool PathExists(const std::string& path);
// Takes the right to write away from the file or folder at `path` (its write permissions, the
// read-only attribute on Windows); true when this process is now refused writing the file or
// creating a file in the folder. False where the system lets it write anyway: root on POSIX, a
// folder on Windows, whose read-only attribute refuses nothing. ScratchFolder gives the right back
// before it removes itself.
bool MakeReadOnly(const std::string& path);
// Every regular file below `root` with its bytes, by its path relative to `root` ('/' between
// folders).
std::map<std::string, Bytes> FilesBelow(const std::string& root);

// Everything below a folder, by its path relative to it: files with their bytes, folders (named
// with a trailing '/'), symbolic links ("NAME -> TARGET", not followed) and pipes ("NAME (pipe)")
// with none.
using Snapshot = std::map<std::string, Bytes>;
Snapshot TakeSnapshot(const std::string& root);
// What changed from `before` to `after`, one line per name ("removed NAME", "changed NAME",
// "added NAME"): short enough for a failure message.
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after);

// Deterministic bytes of a given length: a mix of text-like runs and noise, so that zlib has
// something to compress but cannot make it vanish.
Bytes SampleBytes(std::size_t length, uint32_t seed);

// The text of a line of the updater's log behind its local time ("2027-01-03 15:04:05 "), or
// nothing when the line does not begin with one.
inline std::optional<std::string> LogLineText(const std::string& line) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd ";
  constexpr std::size_t kLength = sizeof kShape - 1;
  if (line.size() < kLength) return std::nullopt;
  for (std::size_t i = 0; i < kLength; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return std::nullopt;
  }
  return line.substr(kLength);
}

}  // namespace testing_support
