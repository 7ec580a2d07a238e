// What applying a package leaves behind, as tests look at it: the events sent and the files made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/PatchPackage.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace package_testing {

// A ProgressCallback target. Entry events are logged as "begin PATH" / "applied PATH" (PATH the
// entry's relative path), progress events as their percentage.
struct EventLog {
  static void Record(int32_t event, const void* item, void* context);

  std::vector<std::string> entryEvents;
  std::vector<const void*> items;  // the datum of each entry event
  std::vector<uint32_t> percents;
  std::size_t total = 0;  // events of any kind
};

// Every file and folder below `root`, relative to it and sorted; folders end in '/'.
std::vector<std::string> Tree(const std::string& root);

// A scratch folder holding the package "patch.exe" and the target folder "game/", and a package
// object that reaches them through a fault-injecting file system.
class ApplyFixture : public ::testing::Test {
 protected:
  ApplyFixture();

  std::string PackagePath() const { return scratch_ / "patch.exe"; }
  std::string Target() const { return scratch_ / "game/"; }
  std::string InTarget(const std::string& relative) const { return Target() + relative; }
  void WriteRaw(const std::vector<RawEntry>& entries);
  int Apply() { return package_.Apply(Target(), &EventLog::Record, &log_); }
  Bytes Read(const std::string& relative) const;

  testing_support::ScratchFolder scratch_;
  testing_support::FaultInjectionFileSystem fs_;
  PatchPackage package_;
  EventLog log_;
};

}  // namespace package_testing
