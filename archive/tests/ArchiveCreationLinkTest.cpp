// Creating the patch archive where something else already has its name, and removing a plain file
// whose name something else has: links and pipes, which only POSIX tests can plant.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "archive/ResourceArchive.h"
#include "archive/journal/JournalFormat.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/WaitingPipe.h"

namespace {

using namespace archive_format;
using testing_support::Bytes;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::ScratchFolder;
using testing_support::WaitingPipe;
using testing_support::WriteWholeFile;

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether anything has the name itself, a dangling link too.
bool NameExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A dangling link or a link to some short file outside: the archive is made in the installation
// in the link's place, and nothing is made, truncated or written where the link pointed.
TEST(ArchiveCreationLink, ALinkAtTheArchivesNameIsReplacedNeverWrittenThrough) {
  const struct {
    const char* name;
    std::function<void(const std::string& outside)> prepare;
  } rows[] = {
      {"a dangling link", [](const std::string&) {}},
      {"a link to a short file outside",
       [](const std::string& outside) { WriteWholeFile(outside, "notes of the player"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchFolder scratch;
    const std::string outside = scratch / "outside.txt", path = scratch / "Data/Patch0.qlp";
    WriteWholeFile(scratch / "Data/Data.qlp", "base");
    row.prepare(outside);
    const bool outsideExisted = PathExists(outside);
    const Bytes outsideBefore = outsideExisted ? ReadWholeFile(outside) : Bytes{};
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);

    archive::ResourceArchive archive;
    ASSERT_TRUE(archive.CreateEmpty(path, 502));
    EXPECT_TRUE(IsRegularFile(path)) << "the link must give way to the archive";
    EXPECT_EQ(ReadWholeFile(path).size(), kNewArchiveLength);
    EXPECT_EQ(PathExists(outside), outsideExisted) << "a file was made through the link";
    if (outsideExisted) {
      EXPECT_EQ(ReadWholeFile(outside), outsideBefore);
    }
    EXPECT_TRUE(archive.OpenForUpdate(path, archive::Journaling::unjournaled));
  }
}

// A pipe, or a link to one, is no archive: the creation is refused at once and the pipe stays.
TEST(ArchiveCreationLink, APipeAtTheArchivesNameIsRefusedAtOnce) {
  for (bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "a link to a pipe" : "a pipe");
    ScratchFolder scratch;
    const std::string path = scratch / "Patch0.qlp";
    WaitingPipe pipe(throughLink ? scratch / "pipe" : path);
    if (throughLink) {
      ASSERT_EQ(::symlink(pipe.path().c_str(), path.c_str()), 0);
    }

    archive::ResourceArchive archive;
    EXPECT_FALSE(archive.ReadHeader(path));
    EXPECT_FALSE(archive.CreateEmpty(path, 502));
    EXPECT_FALSE(archive.OpenForUpdate(path, archive::Journaling::unjournaled));
    EXPECT_FALSE(IsRegularFile(path)) << "the pipe was replaced";
    EXPECT_FALSE(PathExists(path + archive::kCreatingSuffix));
  }
}

// A removal takes a link itself, to a file or a folder or dangling, and never what it leads to;
// a pipe is none of the installation's files, and stays.
TEST(ArchiveCreationLink, ARemovalTakesALinkItselfAndLeavesAPipe) {
  ScratchFolder scratch;
  const std::string game = scratch / "game/";
  const std::string outside = scratch / "outside/";
  WriteWholeFile(outside + "notes.txt", "notes of the player");
  ASSERT_EQ(::mkdir((game).c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((game + "Data").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((game + "sub").c_str(), 0777), 0);
  ASSERT_EQ(::symlink((outside + "notes.txt").c_str(), (game + "to-file").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (game + "to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "nowhere").c_str(), (game + "sub/dangling").c_str()), 0);
  WaitingPipe pipe(game + "pipe");

  archive::ResourceArchive archive;
  ASSERT_TRUE(archive.CreateEmpty(game + "Data/Patch0.qlp", 502));
  ASSERT_TRUE(archive.OpenForUpdate(game + "Data/Patch0.qlp", archive::Journaling::journaled));
  archive.RecordStagedFiles(
      {{"", "to-file"}, {"", "to-folder"}, {"", "sub/dangling"}, {"", "pipe"}});
  ASSERT_TRUE(archive.CommitIndex());
  EXPECT_FALSE(archive.CommitLeftFilesPending());
  archive.Close();

  for (const char* link : {"to-file", "to-folder", "sub/dangling", "sub"})
    EXPECT_FALSE(NameExists(game + link)) << link;
  EXPECT_TRUE(NameExists(game + "pipe"));
  EXPECT_FALSE(PathExists(game + "Data/Patch0.qlp" + archive::kJournalSuffix));
  EXPECT_EQ(ReadWholeFile(outside + "notes.txt"),
            Bytes(std::string_view("notes of the player").begin(),
                  std::string_view("notes of the player").end()));
}

}  // namespace
