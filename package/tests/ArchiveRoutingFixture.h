// The fixture of the tests of an update into the patch archive: the package applied with
// `intoArchive` set, into a target holding Data/Patch0.qlp, and applied again as a second run of
// the updater applies it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ApplyTestSupport.h"
#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "package/PatchPackage.h"

namespace package_testing {

using Records = std::vector<archive::ArchiveIndexEntry>;

// A new archive keeps its 54-byte notice at 0x200014; the first free byte follows it.
inline constexpr int32_t kNoticeAt = 0x200014;
inline constexpr int32_t kFirstFree = 0x20004A;  // 2,097,226
inline const archive::ArchiveIndexEntry kNotice{"Quillmarks", kNoticeAt, 54};

class RoutingTest : public ApplyFixture {
 protected:
  RoutingTest() { intoArchive_ = true; }

  std::string ArchivePath() const { return InTarget("Data/Patch0.qlp"); }
  void CreateArchive(uint32_t version = 502) {
    MakeFolders(InTarget("Data"));
    archive::ResourceArchive archive(memory_);
    ASSERT_TRUE(archive.CreateEmpty(ArchivePath(), version));
  }
  Bytes ArchiveBytes() const { return ReadWholeFile(ArchivePath()); }

  // Applies the package again through a new package object, as a second run of the updater does.
  int ApplyAgain(bool intoArchive = true) {
    package::PatchPackage again(fs_, PackagePath());
    log_ = {};
    return ApplyPackage(again, Target(), intoArchive, &EventLog::Record, &log_);
  }
};

}  // namespace package_testing
