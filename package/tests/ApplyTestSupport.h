// What applying a package leaves behind, as tests look at it: the events sent and the files made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/PatchPackage.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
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

// The folder "/scratch" of an in-memory file system, holding the package "patch.exe" and the
// target folder "game/", and a package object that reaches them through a fault-injecting file
// system. The countdowns run thousands of applications, so no file of theirs touches the disk.
class ApplyFixture : public ::testing::Test {
 protected:
  ApplyFixture();

  std::string PackagePath() const { return scratch_ / "patch.exe"; }
  std::string Target() const { return scratch_ / "game/"; }
  std::string InTarget(const std::string& relative) const { return Target() + relative; }
  void WriteRaw(const std::vector<RawEntry>& entries);
  int Apply() { return package_.Apply(Target(), &EventLog::Record, &log_); }
  Bytes Read(const std::string& relative) const;

  // The files of the test, straight on the in-memory file system (past the fault injection), as
  // testing_support's functions of the same names reach the disk. WriteWholeFile makes the
  // folders above the file; Tree and TakeSnapshot throw when there is no folder at `root`.
  void WriteWholeFile(const std::string& path, const Bytes& bytes);
  void WriteWholeFile(const std::string& path, const std::string& text);
  Bytes ReadWholeFile(const std::string& path) const;
  // Writes PackageBytes(files, Stub(), ...) to `packagePath`.
  void WritePackage(const std::string& packagePath, const std::vector<FileSpec>& files,
                    int level = 9, uint32_t newVersion = 503, uint32_t minVersion = 502);
  std::vector<std::string> Tree(const std::string& root);
  // Files with their bytes and folders (with a trailing '/') with none.
  testing_support::Snapshot TakeSnapshot(const std::string& root);
  // Makes `path` and every folder above it (throws when a file is in the way); removes `path`
  // with everything below it.
  void MakeFolders(const std::string& path);
  void RemoveTree(const std::string& path) { memory_.RemoveTree(path); }

  // "/scratch", spelled as a ScratchFolder is.
  struct Folder {
    std::string path() const { return "/scratch"; }
    std::string operator/(const std::string& relative) const { return path() + "/" + relative; }
  } scratch_;
  testing_support::MemoryFileSystem memory_;
  testing_support::FaultInjectionFileSystem fs_{memory_};
  PatchPackage package_;
  EventLog log_;
};

}  // namespace package_testing
