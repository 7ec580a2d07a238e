// The names under which an update stages its plain files beside their targets.
#include <gtest/gtest.h>

#include <string>

#include "archive/ResourceArchive.h"
#include "archive/tests/ArchiveJournalFixture.h"

namespace {

using namespace journal_testing;

// Each update stages under names of its own, so that two updates of installations sharing a
// folder never take each other's staged files.
TEST_F(StagedFilesJournalTest, EveryUpdateStagesUnderNamesOfItsOwn) {
  std::string first;
  std::string second;
  for (std::string* name : {&first, &second}) {
    archive::ResourceArchive archive(files_);
    Stage(archive);
    *name = archive.StagingNameOf("readme.txt");
    EXPECT_TRUE(name->starts_with("readme.txt.") && name->ends_with(".updating")) << *name;
    EXPECT_EQ(name->size(), std::string("readme.txt.12345678.updating").size()) << *name;
    archive.Close();
    files_.RemoveTree(Game());
  }
  EXPECT_NE(first, second);
}

}  // namespace
