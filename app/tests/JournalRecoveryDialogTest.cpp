// The dialog recovers interrupted updates before it looks for the installation: a journal left
// beside a patch archive is rolled back before the installed version is read, and a damaged one
// stops the update with its own message, wherever the installation would be found.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "app/UpdateDialog.h"
#include "app/testing/RecordingDialogHost.h"
#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "archive/journal/JournalFormat.h"
#include "archive/testing/JournalTestFiles.h"
#include "package/testing/PackageBytes.h"
#include "platform/LittleEndian.h"
#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace {

using archive_testing::MakeJournal;
using testing_support::Bytes;
using testing_support::SampleBytes;
using Lines = std::vector<std::string>;

class JournalRecoveryDialogTest : public ::testing::Test {
 protected:
  // The installation is searched from the working folder: the game folder, in memory.
  void SetUp() override {
    files_.MakeFolders(At("game/sub"));
    files_.MakeFolders(At("elsewhere"));
    files_.SetWorkingFolder(At("game"));
    files_.WriteWholeFile(At("patch"),
                          package_testing::PackageBytes(
                              std::map<std::string, Bytes>{{"Data/a.dat", SampleBytes(5000, 1)}},
                              {'s', 't', 'u', 'b'}, 9, /*newVersion=*/503,
                              /*minVersion=*/502));
  }

  std::string At(const std::string& name) const { return "/scratch/" + name; }

  // A patch archive of version 502 at `path`, caught by a crash after its commit wrote the new
  // version 503 into its header but before the journal was retired. Returns its bytes then.
  Bytes InterruptedArchive(const std::string& path, bool damageJournal) {
    files_.MakeFolders(path.substr(0, path.rfind('/')));
    archive::ResourceArchive archive(files_);
    EXPECT_TRUE(archive.CreateEmpty(path, 502));
    Bytes bytes = files_.ReadWholeFile(path);
    Bytes journal = MakeJournal(bytes, {{0, archive_format::kDataStart}});
    if (damageJournal) journal[journal.size() / 2] ^= 1;
    files_.WriteWholeFile(path + archive::kJournalSuffix, journal);
    platform::StoreLE32(&bytes[8], 503);
    files_.WriteWholeFile(path, bytes);
    return bytes;
  }

  std::unique_ptr<app::UpdateDialog> RunDialog() { return RunDialog(files_); }
  std::unique_ptr<app::UpdateDialog> RunDialog(platform::FileSystem& files) {
    auto dialog = std::make_unique<app::UpdateDialog>(
        host_, files, At("patch"), [this] { return setting_; },
        /*launcherMode=*/false);
    dialog->DispatchInitDialog();
    if (host_.startPosted && !host_.ended) dialog->DispatchStartUpdate();
    return dialog;
  }

  testing_support::MemoryFileSystem files_;
  RecordingDialogHost host_;
  std::optional<std::string> setting_;
};

TEST_F(JournalRecoveryDialogTest, AnInterruptedUpdateIsUndoneBeforeTheInstalledVersionIsRead) {
  InterruptedArchive("Data/Patch0.qlp", /*damageJournal=*/false);
  auto dialog = RunDialog();
  EXPECT_TRUE(host_.Lines("box").empty()) << "the header claimed 503, which the gate refuses";
  EXPECT_TRUE(dialog->updateRan());
  EXPECT_FALSE(dialog->updateFailed());
  EXPECT_FALSE(files_.Exists("Data/Patch0.qlp.journal"));
  archive::ResourceArchive archive(files_);
  ASSERT_TRUE(archive.ReadHeader("Data/Patch0.qlp"));
  EXPECT_EQ(archive.header.version, 503u);
}

TEST_F(JournalRecoveryDialogTest, ADamagedJournalStopsTheUpdateWithItsOwnMessage) {
  struct Case {
    const char* name;
    std::function<std::string()> archivePath;  // also prepares the folders
  };
  const Case cases[] = {
      {"in the current folder", [] { return std::string("Data/Patch0.qlp"); }},
      {"in the parent folder",
       [this] {
         files_.SetWorkingFolder("sub");
         return std::string("../Data/Patch0.qlp");
       }},
      {"in the setting's folder",
       [this] {
         setting_ = At("elsewhere");
         return *setting_ + "/Data/Patch0.qlp";
       }},
  };
  for (const Case& c : cases) {
    files_.SetWorkingFolder(At("game"));
    files_.RemoveTree("Data");
    files_.RemoveTree(At("elsewhere/Data"));
    setting_.reset();
    host_ = RecordingDialogHost();
    const std::string path = c.archivePath();
    const Bytes crashed = InterruptedArchive(path, /*damageJournal=*/true);

    auto dialog = RunDialog();
    EXPECT_EQ(host_.Lines("box"), Lines({"box patch: 更新记录已损坏，请重新安装游戏"})) << c.name;
    EXPECT_EQ(host_.log.back(), "end 2") << c.name;
    EXPECT_FALSE(dialog->updateRan()) << c.name;
    EXPECT_EQ(files_.ReadWholeFile(path), crashed) << c.name << ": nothing is applied in part";
    EXPECT_TRUE(files_.Exists(path + archive::kJournalSuffix)) << c.name << ": the journal is kept";
  }
}

// Whenever the disk fills up during the update, the user reads why in a box, and the archive is
// as it was: the update can simply be run again.
TEST_F(JournalRecoveryDialogTest, AFullDiskIsShownAndLeavesTheArchiveAsItWas) {
  files_.MakeFolders("Data");
  archive::ResourceArchive created(files_);
  ASSERT_TRUE(created.CreateEmpty("Data/Patch0.qlp", 502));
  const Bytes before = files_.ReadWholeFile("Data/Patch0.qlp");
  int n = 1;
  for (; n < 100; ++n) {
    files_.WriteWholeFile("Data/Patch0.qlp", before);
    host_ = RecordingDialogHost();
    testing_support::FullDiskFileSystem disk(n, files_);
    auto dialog = RunDialog(disk);
    if (!disk.Full()) {
      // The disk told no room left before the update's first write: refused up front, nothing
      // changed. Otherwise the update had room and ran.
      const Lines boxes = host_.Lines("box");
      if (boxes.empty()) break;
      ASSERT_EQ(boxes.size(), 1u) << "disk full from growth " << n;
      EXPECT_TRUE(boxes[0].starts_with("box patch: 磁盘空间不足")) << boxes[0];
      EXPECT_EQ(files_.ReadWholeFile("Data/Patch0.qlp"), before) << boxes[0];
      EXPECT_FALSE(files_.Exists("Data/Patch0.qlp.journal")) << boxes[0];
      continue;
    }
    const Lines stop = host_.Lines("stop box");
    ASSERT_EQ(stop.size(), 1u) << "disk full from growth " << n;
    EXPECT_NE(stop[0].find("No space left on device"), std::string::npos) << stop[0];
    EXPECT_NE(stop[0].find("Data/Patch0.qlp"), std::string::npos) << stop[0];
    EXPECT_EQ(files_.ReadWholeFile("Data/Patch0.qlp"), before) << stop[0];
    EXPECT_FALSE(files_.Exists("Data/Patch0.qlp.journal")) << stop[0];
  }
  EXPECT_GT(n, 2) << "the update grows the journal and the archive";
  EXPECT_TRUE(host_.Lines("box").empty());
}

}  // namespace
