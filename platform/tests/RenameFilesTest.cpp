// A batch of renames, as an update's commit puts its staged files in place: every pair renamed
// but the ones the system refuses, each refusal told with its own reason in its own slot, whether
// the renames ran one after the other or side by side (the system's file system on Windows).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/SerializedFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace platform {
namespace {

using Renames = std::vector<std::pair<std::string, std::string>>;

// Stages `count` files below `root` as "sN.staged" and asks for them as "tN.dat", all but
// number 7, which is never made; a target that exists already is replaced.
Renames Stage(const std::string& root, int count,
              const std::function<void(const std::string&, const std::string&)>& write) {
  Renames renames;
  for (int i = 0; i < count; ++i) {
    const std::string name = std::to_string(i);
    if (i != 7) write(root + "/s" + name + ".staged", "new " + name);
    if (i % 5 == 0) write(root + "/t" + name + ".dat", "old " + name);
    renames.emplace_back(root + "/s" + name + ".staged", root + "/t" + name + ".dat");
  }
  return renames;
}

void ExpectAllButTheMissingOneRenamed(const Renames& renames,
                                      const std::vector<FileFailure>& failures,
                                      const std::function<std::string(const std::string&)>& read,
                                      const std::function<bool(const std::string&)>& exists) {
  ASSERT_EQ(failures.size(), renames.size());
  for (std::size_t i = 0; i < renames.size(); ++i) {
    SCOPED_TRACE(renames[i].second);
    if (i == 7) {
      EXPECT_EQ(failures[i].kind, FailureKind::notFound);
      EXPECT_NE(failures[i].path.find("s7.staged"), std::string::npos) << failures[i].path;
      EXPECT_FALSE(exists(renames[i].second));
      continue;
    }
    EXPECT_EQ(failures[i].kind, FailureKind::none) << failures[i].Describe();
    EXPECT_EQ(read(renames[i].second), "new " + std::to_string(i));
    EXPECT_FALSE(exists(renames[i].first));
  }
}

TEST(RenameFiles, EveryPairButTheRefusedOneIsRenamedSideBySideOrNot) {
  for (const unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    testing_support::MemoryFileSystem memory;
    testing_support::SerializedFileSystem shared(memory);
    memory.MakeFolder("/f");
    const Renames renames = Stage("/f", 120, [&](const std::string& path, const std::string& text) {
      memory.WriteWholeFile(path, text);
    });
    ExpectAllButTheMissingOneRenamed(
        renames, RenameSideBySide(shared, renames, threads),
        [&](const std::string& path) {
          const auto bytes = memory.ReadWholeFile(path);
          return std::string(bytes.begin(), bytes.end());
        },
        [&](const std::string& path) { return memory.Exists(path); });
  }
}

// The system's own file system, as the update's commit calls it.
TEST(RenameFiles, TheSystemsFileSystemRenamesABatch) {
  testing_support::ScratchFolder folder;
  const Renames renames =
      Stage(folder.path(), 100, [](const std::string& path, const std::string& text) {
        testing_support::WriteWholeFile(path, text);
      });
  ExpectAllButTheMissingOneRenamed(
      renames, SystemFileSystem().RenameFiles(renames),
      [](const std::string& path) {
        const auto bytes = testing_support::ReadWholeFile(path);
        return std::string(bytes.begin(), bytes.end());
      },
      [](const std::string& path) { return testing_support::PathExists(path); });
}

}  // namespace
}  // namespace platform
