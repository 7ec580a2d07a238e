// One table of stored paths for entries written as plain files, each with its outcome. An unsafe
// path fails alone, between two sound entries that apply, and nothing at all is made for it,
// inside the target or around it; the check before an update refuses a package holding it.
#include <gtest/gtest.h>

#include "ApplyTestSupport.h"
#include "archive/testing/ArchiveInvariants.h"

namespace {

using namespace package_testing;
using Strings = std::vector<std::string>;

struct Row {
  std::string path;
  // Where a safe path lands below the target; empty for a path that must fail.
  std::string landsAt;
};

std::vector<Row> Rows() {
  const std::string longName(114, 'n');  // "deep/" + 114 bytes: 119, the longest a record holds
  return {
      {"..", ""},
      {"../escaped.txt", ""},
      {"a/../../b", ""},
      {"a\\..\\..\\b", ""},
      {"Data/../../escaped.txt", ""},
      {"Data\\..\\..\\escaped.txt", ""},
      {"C:\\x", ""},
      {"C:/escaped.txt", ""},
      {"C:x", ""},
      {"\\\\srv\\share\\x", ""},
      {"//srv/share/x", ""},
      {"CON", ""},
      {"lpt9", ""},
      {"nul.txt", ""},
      {"Data/nul.txt", ""},
      {"Devices/COM1/x.dat", ""},
      {"f:ads", ""},
      {"Data/a.txt:stream", ""},
      {"", ""},
      {"Data/", ""},
      // Names Windows cannot hold fail alone on both builds, also in the unpack, where the
      // archive's files are plain files too.
      {"Docs/what?.txt", ""},
      {"Docs/a|b", ""},
      {"Sound/two\nlines.wav", ""},
      {"Docs/...", ""},
      {"Docs/. /a.txt", ""},
      {"Docs/x\xE9.txt", ""},
      {"Docs/aux.", ""},
      {"/abs", "abs"},
      {"deep/" + longName, "deep/" + longName},
  };
}

class UnsafePathTable : public ApplyFixture {
 protected:
  // The target lies two folders down, so that every ".." of the table stays inside the scratch
  // folder, where the test can see it.
  std::string DeepTarget() const { return scratch_ / "one/two/game/"; }
};

TEST_F(UnsafePathTable, EachPathFailsAloneOrLandsInsideTheTarget) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE("stored path \"" + row.path + "\"");
    ASSERT_LE(row.path.size(), 119u);
    RemoveTree(scratch_ / "one");
    MakeFolders(DeepTarget());
    WriteRaw({{"first.txt", Deflate({'1'}), 1},
              {row.path, Deflate({'x', 'y'}), 2},
              {"last.txt", Deflate({'2'}), 1}});
    intoArchive_ = false;
    EXPECT_EQ(package_.Verify(), !row.landsAt.empty()) << "the check before an update";
    log_ = {};
    const int result =
        package::PackageUnpack(package_).Apply(DeepTarget(), &EventLog::Record, &log_);

    const std::string relative = LoggedPath(package_.entries().at(1));
    Strings tree = {"game/",
                    "one/",
                    "one/two/",
                    "one/two/game/",
                    "one/two/game/first.txt",
                    "one/two/game/last.txt",
                    "patch.exe"};
    if (row.landsAt.empty()) {
      EXPECT_EQ(result, package::kResultEntryFailed);
      EXPECT_EQ(log_.entryEvents,
                (Strings{"begin /first.txt", "applied /first.txt", "begin " + relative,
                         "begin /last.txt", "applied /last.txt"}));
    } else {
      EXPECT_EQ(result, package::kResultApplied);
      EXPECT_EQ(ReadWholeFile(DeepTarget() + row.landsAt), (Bytes{'x', 'y'}));
      const std::string landed = "one/two/game/" + row.landsAt;
      tree.push_back(landed);
      if (landed.find('/', 13) != std::string::npos) {
        tree.push_back(landed.substr(0, landed.find('/', 13) + 1));
      }
      std::sort(tree.begin(), tree.end());
    }
    EXPECT_EQ(Tree(scratch_.path()), tree) << "files made where they must not be";
  }
}

// The longest name a record holds goes into the patch archive like any other.
TEST_F(UnsafePathTable, A119BytePathGoesIntoThePatchArchive) {
  const std::string path = "Data/" + std::string(114, 'n');
  WriteRaw({{path, Deflate({'x', 'y'}), 2}});
  MakeFolders(Target() + "Data");
  archive::ResourceArchive fresh(memory_);
  ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
  intoArchive_ = true;
  EXPECT_TRUE(package_.Verify());
  EXPECT_EQ(Apply(), package::kResultApplied);
  const Bytes archive = ReadWholeFile(Target() + "Data/Patch0.qlp");
  EXPECT_EQ(archive_testing::ArchiveFileProblem(archive), "");
  EXPECT_EQ(archive_testing::StoredFile(archive, path), (Bytes{'x', 'y'}));
}

// A name in the patch archive is a key, never a file: one that Windows could not hold as a file
// goes into the archive in an update, while the unpack, which writes it as a plain file, lets it
// fail alone on both builds.
TEST_F(UnsafePathTable, AnArchiveNameWindowsCannotHoldAsAFileIsStoredButNotUnpacked) {
  const std::string path = "Data/a?.dat";
  WriteRaw({{path, Deflate({'x', 'y'}), 2}, {"last.txt", Deflate({'2'}), 1}});
  MakeFolders(Target() + "Data");
  intoArchive_ = false;
  EXPECT_EQ(Apply(), package::kResultEntryFailed);
  EXPECT_EQ(Tree(Target()), (Strings{"Data/", "last.txt"}));

  archive::ResourceArchive fresh(memory_);
  ASSERT_TRUE(fresh.CreateEmpty(Target() + "Data/Patch0.qlp", 502));
  intoArchive_ = true;
  EXPECT_TRUE(package_.Verify());
  EXPECT_EQ(Apply(), package::kResultApplied);
  const Bytes archive = ReadWholeFile(Target() + "Data/Patch0.qlp");
  EXPECT_EQ(archive_testing::StoredFile(archive, path), (Bytes{'x', 'y'}));
}

}  // namespace
