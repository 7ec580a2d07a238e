// The names under which an update stages its plain files beside their targets.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "archive/ResourceArchive.h"
#include "archive/journal/JournalFormat.h"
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

// A staging name leads back to its target, in either form a journal writes it.
TEST(StagingNames, EveryStagingNameLeadsBackToItsTarget) {
  for (const uint64_t nonce : {uint64_t{0}, uint64_t{0x1234567890ABCDEF}, ~uint64_t{0}}) {
    for (const std::string target : {"readme.txt", "Docs/a.b.c", "x.12345678"}) {
      EXPECT_EQ(journal_format::TargetOfStagingName(journal_format::StagingNameOf(target, nonce)),
                target);
    }
  }
  EXPECT_EQ(journal_format::TargetOfStagingName("Data/a.dat.updating"), "Data/a.dat");
  EXPECT_EQ(journal_format::TargetOfStagingName("readme.txt"), std::nullopt);
  EXPECT_EQ(journal_format::TargetOfStagingName(".updating"), std::nullopt);
}

}  // namespace
