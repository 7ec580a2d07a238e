/*
 * Gives tests a scratch folder on the real disk and the means to fill it, read it back and compare
 * its states. TakeSnapshot turns a tree into a map from names to bytes, and Differences sets two
 * such maps side by side, so a test can take one before and one after the code it runs. Reads and
 * writes throw when they fail, while the clean-up in ~ScratchFolder ignores errors, as a
 * destructor must not throw.
 */
#include "platform/testing/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/testing/MakeTempFolder.h"

namespace testing_support {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be made directly under the root.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/updater-test-XXXXXX";
  if (!MakeTempFolder(pattern)) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Tests may have taken write access away; give it back so everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Done before the iterator steps on, so a folder has its rights back by the time it is
    // entered.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

bool MakeReadOnly(const std::string& path) {
  std::error_code error;
  const bool folder = fs::is_directory(path, error);
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, error);
  if (error) return false;
  // Found out by trying: the permissions alone do not say it for root.
  const std::string probe = folder ? path + "/.write-probe" : path;
  // Append mode creates the probe in a folder but leaves the bytes of an existing file alone. The
  // temporary stream closes at the end of this statement, before the probe is removed.
  const bool written = std::ofstream(probe, std::ios::binary | std::ios::app).is_open();
  if (written && folder) fs::remove(probe, error);
  return !written;
}

// In one read: snapshots read every archive of an installation again and again.
Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::streamoff length = in.tellg();
  if (length < 0) throw std::runtime_error("cannot read " + path);
  Bytes bytes(static_cast<std::size_t>(length));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // An empty file asks for 0 bytes and gets 0, so it passes; a file that shrank after its length
  // was taken throws.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw std::runtime_error("cannot read all of " + path);
  }
  return bytes;
}

std::map<std::string, Bytes> FilesBelow(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).generic_string()] =
          ReadWholeFile(entry.path().string());
    }
  }
  return files;
}

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = item.path().lexically_relative(root).generic_string();
    // Links are tested first because is_directory and is_fifo follow them: a link to a folder
    // would otherwise be listed as a folder. With the target in the key, a redirected link shows
    // up as one name removed and one added.
    if (item.is_symlink()) {
      files[name + " -> " + fs::read_symlink(item.path()).string()];
    } else if (item.is_fifo()) {
      // Makes an entry without bytes. Opening the pipe to read it could block until a writer
      // comes.
      files[name + " (pipe)"];
    } else if (item.is_directory()) {
      files[name + "/"];
    } else {
      files[name] = ReadWholeFile(item.path().string());
    }
  }
  return files;
}

// Removals and changes come first, in name order, then additions: {a:1, b:2} against {b:3, c:4}
// gives "removed a", "changed b", "added c".
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> changes;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      changes.push_back("removed " + name);
    } else if (found->second != bytes) {
      changes.push_back("changed " + name);
    }
  }
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) changes.push_back("added " + name);
  }
  return changes;
}

void WriteWholeFile(const std::string& path, const Bytes& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  WriteWholeFile(path, Bytes(text.begin(), text.end()));
}

bool PathExists(const std::string& path) {
  std::error_code ignored;
  // Looks at the link itself, so one whose target is gone still counts as existing. A failed query
  // gives false.
  return fs::exists(fs::symlink_status(path, ignored));
}

// The same seed gives the same bytes, and a shorter length gives a prefix of a longer one. Output
// comes in runs of 1 to 64 bytes, either noise (low two bits of r zero) or a stretch of kWords.
// Seed 0 starts at state 1, as xorshift never leaves 0; the first r is 270369, so the run is 1 +
// 1056 % 64 = 33 bytes of words from index 4, " weapon armour potion scroll mons".
Bytes SampleBytes(std::size_t length, uint32_t seed) {
  static const char kWords[] = "item weapon armour potion scroll monster quest level skill map ";
  Bytes out;
  out.reserve(length);
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (out.size() < length) {
    uint32_t r = next();
    std::size_t run = 1 + (r >> 8) % 64;
    for (std::size_t i = 0; i < run && out.size() < length; ++i) {
      // The divisor leaves out the terminating zero of kWords, so a run past the last word wraps
      // to "item".
      out.push_back((r & 3) == 0
                        ? static_cast<uint8_t>(next())
                        : static_cast<uint8_t>(kWords[((r >> 16) + i) % (sizeof kWords - 1)]));
    }
  }
  return out;
}

}  // namespace testing_support
