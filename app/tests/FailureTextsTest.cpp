// The words of a failure: each kind of refusal and each reason an update stops for picks the text
// that tells the player what happened, names the file, and keeps the system's reason.
#include <gtest/gtest.h>

#include <string>

#include "app/FailureTexts.h"
#include "package/ResultCodes.h"
#include "platform/Text.h"

namespace {

// Checks the texts of app/FailureTexts.h on failures built by hand, without touching a file
// system. Refusal makes the system's part of a failure, where only the kind and the local reason
// vary. Its full path and its English reason differ from what the expected texts contain, so a
// text built from the wrong field fails the comparison. The first test passes such failures to
// FileFailureText, the second puts them into RunFailure records for RunFailureText, and the last
// checks ShownFile's path shortening alone.
platform::FileFailure Refusal(platform::FailureKind kind, const std::string& localReason) {
  platform::FileFailure failure;
  failure.operation = "open";
  failure.path = "/game/readme.txt";
  failure.reason = "English reason";
  failure.localReason = localReason;
  failure.kind = kind;
  return failure;
}

TEST(FailureTexts, EachKindOfRefusalIsToldWithTheFileAndTheSystemsReason) {
  using platform::FailureKind;
  struct Row {
    FailureKind kind;
    const char* shown;  // UTF-8
  };
  // The reason in brackets appears only where it helps: a path that is too long keeps the file but
  // drops the reason, and lack of memory drops both. A failure of kind none gets the general text.
  const Row rows[] = {
      {FailureKind::noSpace, "磁盘空间不足，无法写入：readme.txt（它的原因）"},
      {FailureKind::accessDenied, "系统拒绝访问文件：readme.txt（它的原因）"},
      {FailureKind::pathTooLong, "路径过长，请把游戏安装到较短的路径下：readme.txt"},
      {FailureKind::noMemory, "内存不足，请关闭其他程序后重新运行更新程序"},
      {FailureKind::notFound, "文件操作失败：readme.txt（它的原因）"},
      {FailureKind::exists, "文件操作失败：readme.txt（它的原因）"},
      {FailureKind::other, "文件操作失败：readme.txt（它的原因）"},
      {FailureKind::none, "更新失败，请重新运行更新程序"},
  };
  for (const Row& row : rows) {
    const std::string text =
        app::FileFailureText(Refusal(row.kind, platform::Utf8ToGbk("它的原因")), "readme.txt");
    // The texts come back in GBK, so the reason goes in as GBK too and the whole is converted once
    // for comparison.
    EXPECT_EQ(platform::GbkToUtf8(text), row.shown);
  }
  // Held: the program is named where the system tells it; POSIX cannot.
  const std::string held = platform::GbkToUtf8(
      app::FileFailureText(Refusal(FailureKind::held, "whatever"), "readme.txt"));
  // Only the part before the bracket is the same on every platform; what follows depends on
  // whether the system can name the program.
  EXPECT_TRUE(held.starts_with("文件正被其他程序使用：readme.txt（")) << held;
#ifndef _WIN32
  EXPECT_EQ(held, "文件正被其他程序使用：readme.txt（无法得知是哪个程序在使用它）");
#endif
}

TEST(FailureTexts, WhatStoppedAnUpdatePicksItsWords) {
  struct Row {
    const char* name;
    package::RunFailure failure;
    const char* shown;
  };
  package::RunFailure damaged;
  // The base of the next four cases: each copies the result and the file and changes only what
  // makes its refusal different.
  damaged.result = package::kResultArchiveUnavailable;
  damaged.file = "Data/Patch0.qlp";
  damaged.refusal = archive::OpenRefusal::damaged;
  package::RunFailure inUse = damaged;
  inUse.refusal = archive::OpenRefusal::inUse;
  package::RunFailure notWritable = damaged;
  notWritable.refusal = archive::OpenRefusal::cannotOpen;
  // Although the kind is accessDenied, the expected text is the one about the game folder, not the
  // one about a single file, and the reason "no" does not appear.
  notWritable.system = Refusal(platform::FailureKind::accessDenied, "no");
  package::RunFailure journalNoRoom = damaged;
  journalNoRoom.refusal = archive::OpenRefusal::journalNotCreated;
  // Here the system's kind does decide the words, and the file named is the archive, not the
  // journal.
  journalNoRoom.system = Refusal(platform::FailureKind::noSpace, "full");
  package::RunFailure otherInstallation = damaged;
  otherInstallation.refusal = archive::OpenRefusal::updateUnfinished;
  otherInstallation.recovery = archive::RecoveryResult::otherInstallation;
  package::RunFailure stream;
  // The file is set, yet a bad package is reported without it, as the fault lies in the patch.
  stream.result = package::kResultBadPackage;
  stream.file = "Data/a.dat";
  package::RunFailure entry;
  entry.result = package::kResultEntryFailed;
  entry.file = "Sound/a.wav";
  // The record's own file must win over the path inside the system failure: Sound/a.wav is shown,
  // not readme.txt.
  entry.system = Refusal(platform::FailureKind::accessDenied, "refused");
  package::RunFailure pending;
  pending.result = package::kResultEntryFailed;  // committed, a file still staged: no one file
  package::RunFailure memory;
  memory.result = package::kResultOutOfMemory;
  package::RunFailure noRoomForScratch;
  noRoomForScratch.result = package::kResultEntryFailed;
  noRoomForScratch.file = "Data/a.dat";
  noRoomForScratch.system = Refusal(platform::FailureKind::noSpace, "full");
  // Another operation than Refusal's "open"; the expected text stays that of any full disk, so the
  // operation does not reach the player.
  noRoomForScratch.system.operation = "make scratch space in";
  package::RunFailure noMemoryForScratch = noRoomForScratch;
  // Result and kind change together; the copied file name and the reason "full" must both vanish
  // from the text.
  noMemoryForScratch.result = package::kResultOutOfMemory;
  noMemoryForScratch.system.kind = platform::FailureKind::noMemory;
  package::RunFailure unreadablePatch;
  unreadablePatch.result = package::kResultCannotOpenForApply;
  // The patch's own path is not shown either, only that it cannot be opened.
  unreadablePatch.file = "/somewhere/patch.exe";
  unreadablePatch.system = Refusal(platform::FailureKind::accessDenied, "no");
  const Row rows[] = {
      {"a damaged archive", damaged, "游戏数据文件已损坏，请重新安装游戏：Data/Patch0.qlp"},
      {"another update", inUse, "另一个更新程序正在运行，请等它结束后再试"},
      {"an archive that cannot be opened for writing", notWritable,
       "无法写入游戏目录，请关闭客户端或以管理员身份运行更新程序"},
      {"a journal the disk has no room for", journalNoRoom,
       "磁盘空间不足，无法写入：Data/Patch0.qlp（full）"},
      {"another installation's unfinished update", otherInstallation,
       "另一个游戏目录的更新尚未完成，请先在该目录运行更新程序"},
      {"a damaged stream", stream, "无效的更新文件"},
      {"an entry the system refuses", entry, "系统拒绝访问文件：Sound/a.wav（refused）"},
      {"a file left staged after the commit", pending, "更新失败，请重新运行更新程序"},
      {"no memory for a delta", memory, nullptr},
      {"no room for a delta's scratch space", noRoomForScratch,
       "磁盘空间不足，无法写入：Data/a.dat（full）"},
      {"no memory for a delta's scratch space", noMemoryForScratch,
       "内存不足，请关闭其他程序后重新运行更新程序"},
      {"a patch that cannot be read", unreadablePatch, "无法打开更新文件"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string shown = platform::GbkToUtf8(app::RunFailureText(row.failure));
    if (row.shown) {
      EXPECT_EQ(shown, row.shown);
    } else {
      // A row without an expected text asks only that the player is told something.
      EXPECT_FALSE(shown.empty());
    }
  }
}

TEST(FailureTexts, AFileIsShownAsThePlayerKnowsIt) {
  // A leading "./" goes, and so do the endings of working files:
  // "./Docs/readme.txt.9fbf6285.updating" loses ".updating" and the eight-digit tag before it. The
  // same kind of tag inside "notes.v1.12345678.txt" stays, because no such ending follows it. A
  // bare "./" is kept rather than shown as nothing, and an absolute path is left alone.
  const std::pair<const char*, const char*> rows[] = {
      {"./Data/Patch0.qlp", "Data/Patch0.qlp"},
      {"./Docs/readme.txt.9fbf6285.updating", "Docs/readme.txt"},
      {"./Data/a.dat.updating", "Data/a.dat"},
      {"./Data/Patch0.qlp.journal", "Data/Patch0.qlp"},
      {"Data/Patch0.qlp.creating", "Data/Patch0.qlp"},
      {"./notes.v1.12345678.txt", "notes.v1.12345678.txt"},
      {"./", "./"},
      {"/game/readme.txt", "/game/readme.txt"},
  };
  for (const auto& [path, shown] : rows)
    EXPECT_EQ(app::ShownFile(path), shown) << path;
}

}  // namespace
