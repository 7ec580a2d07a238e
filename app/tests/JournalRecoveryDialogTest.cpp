// The dialog recovers interrupted updates before it looks for the installation: a journal left
// beside a patch archive is rolled back before the installed version is read, and a damaged one
// stops the update with its own message, wherever the installation would be found.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/UpdateDialog.h"
#include "app/tests/RecordingDialogHost.h"
#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "archive/journal/ArchiveJournal.h"
#include "archive/tests/CrashFileSystem.h"
#include "archive/tests/JournalTestFiles.h"
#include "package/PackageWriter.h"
#include "platform/LittleEndian.h"
#include "platform/testing/TestFiles.h"

namespace {

using journal_testing::MakeJournal;
using testing_support::Bytes;
using testing_support::ReadWholeFile;
using testing_support::SampleBytes;
using testing_support::WriteWholeFile;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class JournalRecoveryDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(scratch_ / "game/sub");
    fs::create_directories(scratch_ / "elsewhere");
    fs::current_path(scratch_ / "game");
    platform::File out;
    ASSERT_TRUE(out.Open(scratch_ / "patch",
                         platform::open_flags::modeCreate | platform::open_flags::modeWrite));
    out.Write("stub", 4);
    PackageWriter writer(out);
    const Bytes bytes = SampleBytes(5000, 1);
    writer.AddBytes("Data/a.dat", bytes.data(), bytes.size());
    writer.Finish(/*newVersion=*/503, /*minVersion=*/502);
    out.Close();  // Windows lets no one else read a file still open for writing
  }
  void TearDown() override { fs::current_path(previous_); }

  // A patch archive of version 502 at `path`, caught by a crash after its commit wrote the new
  // version 503 into its header but before the journal was retired. Returns its bytes then.
  Bytes InterruptedArchive(const std::string& path, bool damageJournal) {
    fs::create_directories(fs::path(path).parent_path());
    ResourceArchive archive;
    EXPECT_TRUE(archive.CreateEmpty(path, 502));
    Bytes bytes = ReadWholeFile(path);
    Bytes journal = MakeJournal(bytes, {{0, archive_format::kDataStart}});
    if (damageJournal) journal[journal.size() / 2] ^= 1;
    WriteWholeFile(path + kJournalSuffix, journal);
    platform::StoreLE32(&bytes[8], 503);
    WriteWholeFile(path, bytes);
    return bytes;
  }

  std::unique_ptr<UpdateDialog> RunDialog(
      platform::FileSystem& files = platform::SystemFileSystem()) {
    auto dialog = std::make_unique<UpdateDialog>(
        host_, files, scratch_ / "patch", [this] { return setting_; },
        /*launcherMode=*/false);
    dialog->DispatchInitDialog();
    if (host_.startPosted && !host_.ended) dialog->DispatchStartUpdate();
    return dialog;
  }

  testing_support::ScratchFolder scratch_;
  RecordingDialogHost host_;
  std::optional<std::string> setting_;
  fs::path previous_;
};

TEST_F(JournalRecoveryDialogTest, AnInterruptedUpdateIsUndoneBeforeTheInstalledVersionIsRead) {
  InterruptedArchive("Data/Patch0.qlp", /*damageJournal=*/false);
  auto dialog = RunDialog();
  EXPECT_TRUE(host_.Lines("box").empty()) << "the header claimed 503, which the gate refuses";
  EXPECT_TRUE(dialog->updateRan());
  EXPECT_FALSE(dialog->updateFailed());
  EXPECT_FALSE(fs::exists("Data/Patch0.qlp.journal"));
  ResourceArchive archive;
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
       [] {
         fs::current_path("sub");
         return std::string("../Data/Patch0.qlp");
       }},
      {"in the setting's folder",
       [this] {
         setting_ = scratch_ / "elsewhere";
         return *setting_ + "/Data/Patch0.qlp";
       }},
  };
  for (const Case& c : cases) {
    fs::current_path(scratch_ / "game");
    fs::remove_all("Data");
    fs::remove_all(scratch_ / "elsewhere/Data");
    setting_.reset();
    host_ = RecordingDialogHost();
    const std::string path = c.archivePath();
    const Bytes crashed = InterruptedArchive(path, /*damageJournal=*/true);

    auto dialog = RunDialog();
    EXPECT_EQ(host_.Lines("box"), Lines({"box patch: 更新记录已损坏，请重新安装游戏"})) << c.name;
    EXPECT_EQ(host_.log.back(), "end 2") << c.name;
    EXPECT_FALSE(dialog->updateRan()) << c.name;
    EXPECT_EQ(ReadWholeFile(path), crashed) << c.name << ": nothing is applied in part";
    EXPECT_TRUE(fs::exists(path + kJournalSuffix)) << c.name << ": the journal is kept";
  }
}

// Whenever the disk fills up during the update, the user reads why in a box, and the archive is
// as it was: the update can simply be run again.
TEST_F(JournalRecoveryDialogTest, AFullDiskIsShownAndLeavesTheArchiveAsItWas) {
  fs::create_directories("Data");
  ResourceArchive created;
  ASSERT_TRUE(created.CreateEmpty("Data/Patch0.qlp", 502));
  const Bytes before = ReadWholeFile("Data/Patch0.qlp");
  int n = 1;
  for (; n < 100; ++n) {
    WriteWholeFile("Data/Patch0.qlp", before);
    host_ = RecordingDialogHost();
    journal_testing::FullDiskFileSystem disk(n);
    auto dialog = RunDialog(disk);
    if (!disk.Full()) break;
    const Lines stop = host_.Lines("stop box");
    ASSERT_EQ(stop.size(), 1u) << "disk full from growth " << n;
    EXPECT_NE(stop[0].find("No space left on device"), std::string::npos) << stop[0];
    EXPECT_NE(stop[0].find("Data/Patch0.qlp"), std::string::npos) << stop[0];
    EXPECT_EQ(ReadWholeFile("Data/Patch0.qlp"), before) << stop[0];
    EXPECT_FALSE(fs::exists("Data/Patch0.qlp.journal")) << stop[0];
  }
  EXPECT_GT(n, 2) << "the update grows the journal and the archive";
  EXPECT_TRUE(host_.Lines("box").empty());
}

}  // namespace
