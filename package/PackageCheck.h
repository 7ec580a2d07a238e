// The package check of an update, run on a thread of its own beside the apply.
//
// An update changes nothing before its commit point, so the check need not end before the first
// byte is written: it only has to pass before the commit. A PackageCheck runs
// PatchPackage::Verify on a package object of its own (its own directory, buffers and file
// handles), so the update's PatchPackage is never touched from two threads; the update waits for
// the verdict through PatchPackage::Apply's `verdict`. The file system must allow use from two
// threads (platform::FileSystem::ConcurrentUse); callers on one that does not check first instead.
#pragma once

#include <future>
#include <string>

#include "package/PatchPackage.h"

class PackageCheck {
 public:
  // Starts checking the package at `packagePath` on `fileSystem`. Should the system refuse a
  // thread, the check runs on the first call of Passed instead, which is still before the commit.
  PackageCheck(platform::FileSystem& fileSystem, std::string packagePath);
  PackageCheck(const PackageCheck&) = delete;
  PackageCheck& operator=(const PackageCheck&) = delete;

  // Waits for the verdict: PatchPackage::Verify's answer. A read error of the check throws its
  // platform::FileError here, at every call.
  bool Passed();

 private:
  PatchPackage package_;  // used by the check's thread only, until it ends
  // Declared after `package_`: destroyed first, it waits for the check's thread to end (a future
  // of std::async does), so a PackageCheck destroyed unasked leaves no thread behind.
  std::shared_future<bool> verdict_;
};
