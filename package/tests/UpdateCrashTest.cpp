// An update stopped at any moment leaves the installation as it was before or as it is after.
//
// The update (one that replaces, shrinks, grows and adds files in the patch archive and replaces
// and adds plain files) runs over a file system that dies right after its k-th change (a write,
// flush, length change, rename, removal or folder sync), for every k until the update finishes:
// from then on it changes nothing, as if the process had been killed there; once as a plain
// kill, twice as a power loss that also loses every write no flush made durable and every name
// no folder sync did (a file or folder made, renamed or removed). After each kill, recovery
// alone must give back exactly the original archive (or, past the commit, exactly the updated
// one), and a full rerun exactly what an uninterrupted update gives. The same holds when the
// recovery itself is killed, and when the disk fills up at any point of the update.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ApplyTestSupport.h"
#include "archive/ResourceArchive.h"
#include "archive/journal/JournalFormat.h"
#include "archive/journal/JournalRecovery.h"
#include "package/InstallationUpdate.h"
#include "package/PackageWriter.h"
#include "package/PatchPackage.h"
#include "package/delta/DeltaEncoder.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/CrashFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"

namespace {

using testing_support::Bytes;
using testing_support::CrashFileSystem;
using testing_support::FullDiskFileSystem;
using testing_support::RunEnd;
using testing_support::RunUntilKilled;
using testing_support::SampleBytes;
using Files = std::map<std::string, Bytes>;  // relative path to bytes; folders left out

constexpr CrashFileSystem::Loss kLosses[] = {CrashFileSystem::Loss::none,
                                             CrashFileSystem::Loss::unflushedWrites,
                                             CrashFileSystem::Loss::allButTheNewest};

const char* Describe(CrashFileSystem::Loss loss) {
  switch (loss) {
    case CrashFileSystem::Loss::none:
      return "killed";
    case CrashFileSystem::Loss::unflushedWrites:
      return "killed, unflushed writes lost";
    case CrashFileSystem::Loss::allButTheNewest:
      return "killed, unflushed writes lost but each file's newest";
  }
  return "?";
}

class UpdateCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.MakeFolders(Game() + "Data");
    archive::ResourceArchive created(files_);
    ASSERT_TRUE(created.CreateEmpty(ArchivePath(), 502));
    // The installation before: four files in the archive, two plain files.
    MakePackage(root_ + "/first.exe", {{"Data/a.dat", SampleBytes(40000, 1)},
                                       {"Data/b.dat", SampleBytes(60000, 2)},
                                       {"Data/c.dat", SampleBytes(20000, 3)},
                                       {"Data/d.dat", SampleBytes(30000, 4)},
                                       {"readme.txt", SampleBytes(3000, 5)},
                                       {"docs/guide.txt", SampleBytes(2000, 6)}});
    ASSERT_EQ(ApplyWith(unflushed_, root_ + "/first.exe"), package::kResultApplied);
    // The update: a replaced in place, b shrunk, c grown, e added; a plain file replaced, one
    // added, one added in a folder the update makes, and one two new folders down, where the
    // upper new folder holds no file of its own. e lands in the range b gave up, c behind the
    // archive's end.
    MakePackage(Patch(), {{"Data/a.dat", SampleBytes(40000, 11)},
                          {"Data/b.dat", SampleBytes(25000, 12)},
                          {"Data/c.dat", SampleBytes(70000, 13)},
                          {"Data/e.dat", SampleBytes(30000, 14)},
                          {"readme.txt", SampleBytes(3500, 15)},
                          {"docs/new.txt", SampleBytes(1000, 16)},
                          {"extras/new.bin", SampleBytes(1500, 17)},
                          {"maps/level1/m.bin", SampleBytes(800, 18)}});
    before_ = Snapshot();
    ASSERT_EQ(ApplyWith(unflushed_, Patch()), package::kResultApplied);
    after_ = Snapshot();
    ASSERT_NE(before_.at(kArchive), after_.at(kArchive));
    Restore(before_);
  }

  static constexpr const char* kArchive = "Data/Patch0.qlp";
  std::string Game() const { return root_ + "/game/"; }
  std::string Patch() const { return root_ + "/patch.exe"; }
  std::string ArchivePath() const { return Game() + kArchive; }
  std::string JournalPath() const { return ArchivePath() + archive::kJournalSuffix; }

  void MakePackage(const std::string& path, const std::map<std::string, Bytes>& files) {
    files_.WriteWholeFile(path, package_testing::PackageBytes(files, {'s', 't', 'u', 'b'}));
  }

  int ApplyWith(platform::FileSystem& files, const std::string& package) {
    package::PatchPackage patch(files, package);
    return package::InstallationUpdate(patch, package::InstallationUpdate::VersionCheck::none)
        .Apply(Game(), nullptr, nullptr);
  }

  Files Snapshot() const {
    Files files;
    for (auto& [name, bytes] : files_.FilesBelow(Game()))
      files[name] = std::move(bytes);
    return files;
  }
  // Puts `files` back in the installation folder, which stays the same folder: the journal holds
  // its identity, and a new one would be another installation.
  void Restore(const Files& files) {
    for (const std::string& entry : files_.Tree(Game())) {
      const std::size_t separator = entry.find('/');
      if (separator == std::string::npos || separator + 1 == entry.size()) {
        files_.RemoveTree(Game() + entry);  // what lies right in the folder, with all below it
      }
    }
    for (const auto& [name, bytes] : files)
      files_.WriteWholeFile(Game() + name, bytes);
  }

  // The whole installation, archive and plain files, is byte for byte the one from before the
  // update, or (when `afterAllowed`) the one after it; no journal and no staging file is left.
  void ExpectBeforeOrAfter(const std::string& when, bool afterAllowed) {
    const Files now = Snapshot();
    const bool isBefore = now == before_;
    const bool isAfter = now == after_;
    EXPECT_TRUE(isBefore || (afterAllowed && isAfter))
        << when << ": the installation is " << (isAfter ? "as after" : Difference(now));
    EXPECT_FALSE(files_.Exists(JournalPath())) << when;
  }

  // Which files differ from both the installation before and after, for a failure message.
  std::string Difference(const Files& now) const {
    std::string differing;
    for (const Files* other : {&before_, &after_}) {
      for (const auto& [name, bytes] : now) {
        if (other->count(name) == 0 || other->at(name) != bytes) differing += " " + name;
      }
      for (const auto& [name, bytes] : *other) {
        if (now.count(name) == 0) differing += " -" + name;
      }
      differing += " |";
    }
    return "neither before nor after (differs from before | after:" + differing + ")";
  }

  // A rerun of the whole update finishes it exactly as an uninterrupted one.
  void ExpectRerunFinishes(const std::string& when) {
    ASSERT_EQ(ApplyWith(unflushed_, Patch()), package::kResultApplied) << when;
    Files now = Snapshot();
    EXPECT_TRUE(now == after_) << when << ": the rerun left another installation";
  }

  // Kills the update after its k-th change; true when it was killed (false: it finished).
  bool KillUpdateAt(int k, CrashFileSystem::Loss loss) {
    CrashFileSystem files(k, loss, CrashFileSystem::Ending::throwKilled, files_);
    const RunEnd end = RunUntilKilled(
        files, [&] { return ApplyWith(files, Patch()) == package::kResultApplied ? 0 : 1; });
    EXPECT_TRUE(end.killed || end.exitCode == 0) << "k = " << k << " exit " << end.exitCode;
    return end.killed;
  }

  // The installation and the patches live in memory; every file system of a run passes its calls
  // on to it.
  const std::string root_ = "/scratch";
  testing_support::MemoryFileSystem files_;
  // The system's file system without its flushes, for the runs that are not killed: the losses
  // are played by the crashing file systems, so the disk's own durability only costs time.
  CrashFileSystem unflushed_{0, CrashFileSystem::Loss::none, CrashFileSystem::Ending::throwKilled,
                             files_};
  Files before_;
  Files after_;
};

TEST_F(UpdateCrashTest, AKilledUpdateIsRecoveredToBeforeOrAfterAndARerunFinishesIt) {
  for (CrashFileSystem::Loss loss : kLosses) {
    int rolledForward = 0;
    int k = 1;
    for (; k < 1000; ++k) {
      const std::string when = std::string(Describe(loss)) + " after change " + std::to_string(k);
      Restore(before_);
      if (!KillUpdateAt(k, loss)) break;
      const bool journalLeft = files_.Exists(JournalPath());
      const archive::RecoveryResult recovered = archive::RecoverArchive(unflushed_, ArchivePath());
      EXPECT_NE(recovered, archive::RecoveryResult::damaged) << when;
      // A journal rolled back means before, one rolled forward means after; without a valid
      // journal the update had not begun or was complete.
      ExpectBeforeOrAfter(when, recovered != archive::RecoveryResult::rolledBack);
      if (recovered == archive::RecoveryResult::rolledForward) {
        EXPECT_TRUE(Snapshot() == after_) << when << ": rolled forward but not to after";
      }
      if (journalLeft && recovered == archive::RecoveryResult::rolledForward) ++rolledForward;
      ExpectRerunFinishes(when);
      if (HasFailure()) return;
    }
    EXPECT_GT(k, 40) << Describe(loss) << ": the update should take many changes";
    EXPECT_GT(rolledForward, 0) << Describe(loss) << ": no kill fell between commit and end";
  }
}

// The same with deltas: one whose result takes its base's place in the archive (same size), one
// that grows, one on a plain file. Killed anywhere, the installation is the one before or the one
// after; a rerun from before finishes it, and from after it is refused as made for another base,
// changing nothing.
TEST_F(UpdateCrashTest, AKilledDeltaUpdateIsRecoveredToBeforeOrAfter) {
  struct Change {
    const char* name;
    Bytes base, result;
  };
  auto edited = [](Bytes bytes, std::size_t size, uint32_t seed) {
    bytes.resize(size, 0x5A);
    const Bytes noise = SampleBytes(std::min<std::size_t>(4096, size / 2), seed);
    std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<std::ptrdiff_t>(size / 3));
    return bytes;
  };
  const std::vector<Change> deltas = {
      {"Data/a.dat", SampleBytes(40000, 1), edited(SampleBytes(40000, 1), 40000, 21)},
      {"Data/b.dat", SampleBytes(60000, 2), edited(SampleBytes(60000, 2), 65000, 22)},
      {"readme.txt", SampleBytes(3000, 5), edited(SampleBytes(3000, 5), 2500, 23)},
  };
  const std::string deltaPatch = root_ + "/delta.exe";
  {
    platform::File out(files_);
    ASSERT_TRUE(
        out.Open(deltaPatch, platform::open_flags::modeCreate | platform::open_flags::modeWrite));
    out.Write("stub", 4);
    package::PackageWriter writer(out);
    for (const Change& change : deltas) {
      const Bytes frame = mkpatch::MakeDelta(change.base, change.result, 3, 1);
      writer.AddDelta(change.name, frame.data(), frame.size(),
                      static_cast<uint32_t>(change.result.size()),
                      package_testing::DeltaRecordOf(change.base, change.result));
    }
    writer.Finish(503, 502);
  }
  ASSERT_EQ(ApplyWith(unflushed_, deltaPatch), package::kResultApplied);
  const Files after = Snapshot();
  EXPECT_EQ(after.at("readme.txt"), deltas[2].result);

  for (CrashFileSystem::Loss loss : kLosses) {
    int k = 1;
    for (; k < 1000; ++k) {
      const std::string when = std::string(Describe(loss)) + " after change " + std::to_string(k);
      Restore(before_);
      CrashFileSystem files(k, loss, CrashFileSystem::Ending::throwKilled, files_);
      const RunEnd end = RunUntilKilled(
          files, [&] { return ApplyWith(files, deltaPatch) == package::kResultApplied ? 0 : 1; });
      ASSERT_TRUE(end.killed || end.exitCode == 0) << when << " exit " << end.exitCode;
      if (!end.killed) break;
      const archive::RecoveryResult recovered = archive::RecoverArchive(unflushed_, ArchivePath());
      EXPECT_NE(recovered, archive::RecoveryResult::damaged) << when;
      const Files now = Snapshot();
      const bool isBefore = now == before_;
      EXPECT_TRUE(isBefore || (recovered != archive::RecoveryResult::rolledBack && now == after))
          << when;
      EXPECT_FALSE(files_.Exists(JournalPath())) << when;
      const int rerun = ApplyWith(unflushed_, deltaPatch);
      if (isBefore) {
        EXPECT_EQ(rerun, package::kResultApplied) << when;
      } else {
        EXPECT_EQ(rerun, package::kResultWrongBase)
            << when << ": a delta applied over its own result";
      }
      EXPECT_TRUE(Snapshot() == after) << when << ": the rerun left another installation";
      if (HasFailure()) return;
    }
    EXPECT_GT(k, 20) << Describe(loss) << ": the update should take many changes";
  }
}

// A patch made from several releases: Data/a.dat by the delta of the installed release among
// one for another release, Data/b.dat by its fallback (no delta's base is installed), a plain
// file and an archive record removed, and a plain file's removal that empties its folder. Killed
// anywhere, recovery gives the installation before or after, the removals done only with the
// commit; and a rerun from either finishes it, since a file already new is left alone and a file
// already removed is no error.
TEST_F(UpdateCrashTest, AKilledUpdateWithRemovalsIsRecoveredToBeforeOrAfter) {
  using namespace package_testing;
  const Bytes a = SampleBytes(40000, 1);
  Bytes newA = a;
  std::fill(newA.begin() + 1000, newA.begin() + 3000, 0x42);
  const std::string releasePatch = root_ + "/release.exe";
  files_.WriteWholeFile(
      releasePatch,
      ReleasePackageBytes(
          {Delta("Data/a.dat", SampleBytes(40000, 99), newA), Delta("Data/a.dat", a, newA),
           Delta("Data/b.dat", SampleBytes(60000, 98), SampleBytes(61000, 31)),
           Fallback("Data/b.dat", SampleBytes(61000, 31)),
           Whole("Data/e.dat", SampleBytes(30000, 14)), Removal("Data/d.dat"),
           Removal("readme.txt"), Removal("docs/guide.txt")},
          {'s', 't', 'u', 'b'}));
  ASSERT_EQ(ApplyWith(unflushed_, releasePatch), package::kResultApplied);
  const Files after = Snapshot();
  ASSERT_EQ(after.count("readme.txt") + after.count("docs/guide.txt"), 0u);
  ASSERT_FALSE(files_.Exists(Game() + "docs")) << "the folder its removal emptied";

  for (CrashFileSystem::Loss loss : kLosses) {
    int k = 1;
    int rolledForward = 0;
    for (; k < 1000; ++k) {
      const std::string when = std::string(Describe(loss)) + " after change " + std::to_string(k);
      Restore(before_);
      files_.MakeFolders(Game() + "docs");  // Restore writes files only
      files_.WriteWholeFile(Game() + "docs/guide.txt", before_.at("docs/guide.txt"));
      CrashFileSystem files(k, loss, CrashFileSystem::Ending::throwKilled, files_);
      const RunEnd end = RunUntilKilled(
          files, [&] { return ApplyWith(files, releasePatch) == package::kResultApplied ? 0 : 1; });
      ASSERT_TRUE(end.killed || end.exitCode == 0) << when << " exit " << end.exitCode;
      if (!end.killed) break;
      const bool journalLeft = files_.Exists(JournalPath());
      const archive::RecoveryResult recovered = archive::RecoverArchive(unflushed_, ArchivePath());
      EXPECT_NE(recovered, archive::RecoveryResult::damaged) << when;
      const Files now = Snapshot();
      const bool isBefore = now == before_;
      EXPECT_TRUE(isBefore || (recovered != archive::RecoveryResult::rolledBack && now == after))
          << when << ": " << (isBefore ? "before" : Difference(now));
      if (journalLeft && recovered == archive::RecoveryResult::rolledForward) ++rolledForward;
      EXPECT_FALSE(files_.Exists(JournalPath())) << when;
      EXPECT_EQ(ApplyWith(unflushed_, releasePatch), package::kResultApplied) << when;
      EXPECT_TRUE(Snapshot() == after) << when << ": the rerun left another installation";
      if (HasFailure()) return;
    }
    EXPECT_GT(k, 20) << Describe(loss) << ": the update should take many changes";
    EXPECT_GT(rolledForward, 0) << Describe(loss) << ": no kill fell between commit and end";
  }
}

TEST_F(UpdateCrashTest, AKilledRecoveryCanRunAgain) {
  for (CrashFileSystem::Loss loss : kLosses) {
    // Update kill points after which recovery has something to roll back, or to complete.
    std::map<archive::RecoveryResult, std::vector<int>> killPoints;
    for (int k = 1; k < 1000; ++k) {
      Restore(before_);
      if (!KillUpdateAt(k, loss)) break;
      if (!files_.Exists(JournalPath())) continue;
      const archive::RecoveryResult recovered = archive::RecoverArchive(unflushed_, ArchivePath());
      if (recovered == archive::RecoveryResult::rolledBack ||
          recovered == archive::RecoveryResult::rolledForward) {
        killPoints[recovered].push_back(k);
      }
    }
    ASSERT_GE(killPoints[archive::RecoveryResult::rolledBack].size(), 3u) << Describe(loss);
    ASSERT_GE(killPoints[archive::RecoveryResult::rolledForward].size(), 1u) << Describe(loss);
    for (const auto& [expected, points] : killPoints) {
      for (int k : {points.front(), points[points.size() / 2], points.back()}) {
        Restore(before_);
        ASSERT_TRUE(KillUpdateAt(k, loss));
        const Files crashed = Snapshot();
        for (int j = 1; j < 1000; ++j) {
          const std::string when = std::string(Describe(loss)) + ", update killed after change " +
                                   std::to_string(k) + ", recovery after change " +
                                   std::to_string(j);
          Restore(crashed);
          CrashFileSystem files(j, loss, CrashFileSystem::Ending::throwKilled, files_);
          const RunEnd end = RunUntilKilled(files, [&] {
            return static_cast<int>(archive::RecoverArchive(files, ArchivePath()));
          });
          const archive::RecoveryResult again = archive::RecoverArchive(unflushed_, ArchivePath());
          EXPECT_NE(again, archive::RecoveryResult::damaged) << when;
          const bool forward = expected == archive::RecoveryResult::rolledForward;
          ExpectBeforeOrAfter(when, forward);
          EXPECT_TRUE(Snapshot() == (forward ? after_ : before_)) << when;
          ExpectRerunFinishes(when);
          if (HasFailure()) return;
          if (!end.killed) {
            EXPECT_EQ(end.exitCode, static_cast<int>(expected)) << when;
            break;
          }
        }
      }
    }
  }
}

TEST_F(UpdateCrashTest, AFullDiskEndsTheUpdateWithTheArchiveAsBeforeAndAClearError) {
  int n = 1;
  for (; n < 1000; ++n) {
    const std::string when = "disk full from growth " + std::to_string(n);
    Restore(before_);
    FullDiskFileSystem disk(n, files_);
    try {
      const int result = ApplyWith(disk, Patch());
      EXPECT_FALSE(disk.Full()) << when << ": a full disk went unnoticed, result " << result;
      // A disk that tells it has no room left is refused before the first write.
      if (result != package::kResultNoRoom) {
        EXPECT_EQ(result, package::kResultApplied) << when;
        break;
      }
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.reason(), "No space left on device") << when;
      EXPECT_NE(std::string(error.what()).find(Game()), std::string::npos)
          << when << ": the message names the file: " << error.what();
    }
    ExpectBeforeOrAfter(when, /*afterAllowed=*/false);
    ExpectRerunFinishes(when);
    if (HasFailure()) return;
  }
  EXPECT_GT(n, 5);
}

}  // namespace
