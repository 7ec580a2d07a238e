// flush_bench: what making many small plain files durable costs on the disk under a folder, the
// two ways the POSIX file system's FlushFiles has: each file written out and one syncfs (where the
// file system is known to commit on syncfs), or an fsync per file (everywhere else: FUSE, network
// file systems). Both ways are forced here, whatever the folder's file system is.
//
//   flush_bench FOLDER [FILES [BYTES [ROUNDS]]]     default 2000 files of 1024 bytes, 7 rounds
//
// Each round and way: the files of the last round are removed and everything is synced, then
// FILES new files of BYTES bytes are written (not timed) and one FlushFiles over them is timed.
// The ways alternate within a round. Prints every round's seconds and each way's median.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/posix/PosixFileSystem.h"

namespace {

std::vector<std::string> WriteFiles(const std::string& folder, int count, std::size_t bytes) {
  using namespace platform::open_flags;
  const std::string content(bytes, 'x');
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(folder + "/f" + std::to_string(i));
    platform::File file;
    if (!file.Open(paths.back(), modeCreate | modeWrite | shareDenyNone)) {
      std::fprintf(stderr, "cannot make %s\n", paths.back().c_str());
      std::exit(1);
    }
    file.Write(content.data(), content.size());
  }
  return paths;
}

void RemoveFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    platform::SystemFileSystem().RemoveFile(path);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: flush_bench FOLDER [FILES [BYTES [ROUNDS]]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::size_t bytes = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 1024;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 7;
  platform::SystemFileSystem().MakeFolder(folder);

  struct Way {
    const char* name;
    bool syncfsTrusted;
    std::vector<double> seconds;
  } ways[] = {{"sync_file_range + one syncfs", true, {}}, {"fsync per file", false, {}}};
  std::printf("%d files of %zu bytes in %s, %d rounds\n", count, bytes, folder.c_str(), rounds);
  for (int round = 0; round < rounds; ++round) {
    for (Way& way : ways) {
      platform::FlushCalls calls;
      calls.syncfsCommitsFiles = [&way](long) { return way.syncfsTrusted; };
      const auto files = platform::MakePosixFileSystem(calls);
      ::sync();
      const std::vector<std::string> paths = WriteFiles(folder, count, bytes);
      const auto start = std::chrono::steady_clock::now();
      if (!files->FlushFiles(paths)) {
        std::fprintf(stderr, "a file went missing\n");
        return 1;
      }
      way.seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      RemoveFiles(paths);
    }
  }
  for (const Way& way : ways) {
    std::printf("%-30s", way.name);
    for (double s : way.seconds)
      std::printf(" %6.3f", s);
    std::printf("   median %.3f s\n", Median(way.seconds));
  }
  platform::SystemFileSystem().RemoveFolder(folder);
  return 0;
}
