// What applying a package leaves behind, as tests look at it: the events sent and the files made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/InstallationUpdate.h"
#include "package/PackageUnpack.h"
#include "package/PatchPackage.h"
#include "package/testing/PackageBytes.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/MemoryFileSystem.h"
#include "platform/testing/TestFiles.h"

namespace package_testing {

// An entry's path as the event logs write it: its folder, '/', its file name ("/b.txt" for an
// entry without a folder).
inline std::string LoggedPath(const package::PackageEntry& entry) {
  return entry.folder + "/" + entry.fileName;
}

// A ProgressCallback target. Entry events are logged as "begin PATH" / "applied PATH" (PATH as
// LoggedPath writes it), progress events as their percentage.
struct EventLog {
  static void Record(int32_t event, const void* item, void* context);

  std::vector<std::string> entryEvents;
  std::vector<const void*> items;  // the datum of each entry event
  std::vector<uint32_t> percents;
  std::size_t total = 0;  // events of any kind
};

// Applies `package` below `target` with a new object, as a run of the updater does: an update of
// the installation there when `intoArchive` is set (the version not checked again), else the
// test mode's unpack.
int ApplyPackage(package::PatchPackage& package, const std::string& target, bool intoArchive,
                 package::ProgressCallback callback = nullptr, void* context = nullptr);

// Every file and folder below `root`, relative to it and sorted; folders end in '/'.
std::vector<std::string> Tree(const std::string& root);

// The folder "/scratch" of an in-memory file system, holding the package "patch.exe" and the
// target folder "game/", and a package object that reaches them through a fault-injecting file
// system. The countdowns run thousands of applications, so no file of theirs touches the disk.
// Apply unpacks the package into the target, or with intoArchive_ set updates the installation
// there; the unpack or the update it ran stays for the test to look at.
class ApplyFixture : public ::testing::Test {
 protected:
  ApplyFixture();

  std::string PackagePath() const { return scratch_ / "patch.exe"; }
  std::string Target() const { return scratch_ / "game/"; }
  std::string InTarget(const std::string& relative) const { return Target() + relative; }
  void WriteRaw(const std::vector<RawEntry>& entries);
  int Apply();
  // What the last Apply's unpack or update says of itself.
  bool StreamDamaged() const;
  const std::vector<package::PackageEntry>& Removals() const;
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
  package::PatchPackage package_;
  // How Apply applies the package: an update when set (with the version checked under the
  // update's hold when checkVersion_ is set too), else an unpack; on `lanes_` lanes.
  bool intoArchive_ = false;
  bool checkVersion_ = false;
  int lanes_ = 1;
  std::optional<package::PackageUnpack> unpack_;
  std::optional<package::InstallationUpdate> update_;
  EventLog log_;
};

}  // namespace package_testing
