// An update into the patch archive stopped by a file error at each of its calls in turn: undone, or
// completed once past its commit, and finished by a rerun.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ApplyTestSupport.h"
#include "ArchiveRoutingFixture.h"
#include "archive/ResourceArchive.h"
#include "archive/journal/JournalRecovery.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "package/InstallationUpdate.h"
#include "package/PackageFormat.h"

namespace {

using namespace package_testing;
using archive_testing::Describe;
using archive_testing::HeaderOf;
using archive_testing::IndexOf;
using archive_testing::StoredFile;
using testing_support::SampleBytes;

// Countdown: the Nth file call fails (an open refused, or a read, write, seek, length or rename
// failing as on a full disk), for N = 1, 2, ... until a run completes. A run that did not complete
// leaves the archive closed and, once recovery has run, the installation byte for byte as it was,
// or (a failure after the commit point) as the update makes it; a clean rerun finishes the update
// byte for byte.
TEST_F(RoutingTest, UpdateStoppedByAFileErrorAtAnyStepIsUndoneOrCompletedAndARerunFinishes) {
  const Bytes a = SampleBytes(3000, 1), b = SampleBytes(200, 2);
  WritePackage(PackagePath(), {{"Data/a.dat", a}, {"b.txt", b}}, 9, 503, 502);
  const Records updated = {kNotice, {"Data/a.dat", kFirstFree, 3000}};
  int stopped = 0;
  for (int n = 1; n < 200; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " fails");
    RemoveTree(Target());
    CreateArchive(502);
    WriteWholeFile(InTarget("b.txt"), "old");
    const auto before = TakeSnapshot(Target());
    fs_.Plan({.failAt = n, .calls = testing_support::fault_calls::kAll});
    package::PatchPackage patch(fs_, PackagePath());
    auto package = std::make_unique<package::InstallationUpdate>(
        patch, package::InstallationUpdate::VersionCheck::none);
    int result = 0;
    std::string error;
    try {
      result = package->Apply(Target(), nullptr, nullptr);
    } catch (const platform::FileError& e) {
      error = e.what();
    }
    const bool fired = fs_.Fired();
    fs_.PassThrough();
    if (!fired) {
      EXPECT_EQ(result, package::kResultApplied) << error;
      break;
    }
    ++stopped;
    EXPECT_NE(result, package::kResultApplied)
        << fs_.FirstFailure() << " failed, yet Apply reported success";
    EXPECT_FALSE(package->archive().IsOpen())
        << "after '" << error << "' the archive stays open, locking out every other updater";
    package.reset();
    const archive::RecoveryResult recovered = archive::RecoverArchive(fs_, ArchivePath());
    EXPECT_NE(recovered, archive::RecoveryResult::damaged);
    Bytes archive = ArchiveBytes();
    if (HeaderOf(archive).version == 502u) {
      EXPECT_TRUE(TakeSnapshot(Target()) == before)
          << "after '" << error << "' (result " << result << ") the installation changed";
    } else {
      EXPECT_EQ(Read("b.txt"), b) << "the archive claims the new version, the plain file is old";
    }

    EXPECT_EQ(ApplyAgain(), package::kResultApplied) << "the rerun";
    archive = ArchiveBytes();
    EXPECT_EQ(HeaderOf(archive).version, 503u);
    EXPECT_EQ(IndexOf(archive), updated) << Describe(IndexOf(archive));
    EXPECT_EQ(StoredFile(archive, "Data/a.dat"), a);
    EXPECT_EQ(Read("b.txt"), b);
  }
  EXPECT_GT(stopped, 10) << "the countdown should have reached every call of a run";
}

}  // namespace
