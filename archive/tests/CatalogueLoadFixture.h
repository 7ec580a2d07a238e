// The fixture of the tests of opening an archive for update: the bytes of an archive written to a
// scratch file and opened there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "archive/ResourceArchive.h"
#include "platform/testing/TestFiles.h"

namespace catalogue_testing {

class CatalogueLoadTest : public ::testing::Test {
 protected:
  bool Open(const testing_support::Bytes& bytes) {
    archive_.Close();  // a file still open for update cannot be rewritten everywhere
    testing_support::WriteWholeFile(path_, bytes);
    opened_ = archive_.OpenForUpdate(path_, archive::Journaling::unjournaled);
    return static_cast<bool>(opened_);
  }

  testing_support::ScratchFolder scratch_;
  std::string path_ = scratch_ / "Patch0.qlp";
  archive::ResourceArchive archive_;
  archive::OpenResult opened_;  // of the last Open
};

}  // namespace catalogue_testing
