// Entries that can never land, refused by the check before an update: names of folders, a path
// that is both a file and a folder, disk-bound names of the patcher's own files, archive files too
// large for any archive. Beside each refusal, the near miss that must still pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplyTestSupport.h"
#include "archive/ArchiveFormat.h"
#include "package/ArchiveRouting.h"
#include "package/InstallationPaths.h"

namespace {

using namespace package_testing;

TEST(InstallationPathKey, PathsThatNameOnePlaceGiveOneKey) {
  struct Row {
    std::string path, key;
  };
  const std::vector<Row> rows = {
      {"Data/Patch0.qlp", "DATA/PATCH0.QLP"},
      {"./data\\Patch0.QLP", "DATA/PATCH0.QLP"},
      {"/Data//patch0.qlp", "DATA/PATCH0.QLP"},
      {".\\.\\Data\\.\\Patch0.qlp", "DATA/PATCH0.QLP"},
      {"Data./Patch0.qlp ", "DATA/PATCH0.QLP"},  // Windows drops trailing dots and blanks
      {"./Data/Patch0.qlp. .", "DATA/PATCH0.QLP"},
      {"a/./b", "A/B"},
      {"\xC4\xE3/x\xE9\xA1", "\xC4\xE3/X\xE9\xA1"},  // only ASCII letters change
      // No file Windows could hold below the installation: no key.
      {"a/./b/", ""},
      {"", ""},
      {"./", ""},
      {"a/../b", ""},
      {"a/b?", ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(package::InstallationPathKey(row.path), row.key) << "\"" << row.path << "\"";
}

TEST(InstallationPaths, ArchiveFilesFitUpToTheLastByteAnArchiveHolds) {
  const uint32_t largest = uint32_t(archive_format::kMaxEnd - archive_format::kDataStart);
  EXPECT_TRUE(package::CanEverFitInArchive(0));
  EXPECT_TRUE(package::CanEverFitInArchive(largest));
  EXPECT_FALSE(package::CanEverFitInArchive(largest + 1));
  EXPECT_FALSE(package::CanEverFitInArchive(0xFFFFFFFFu));
}

struct File {
  std::string path;
  uint32_t unpackedSize = 2;  // anything else: the stream still inflates to 2 bytes
};

struct Row {
  std::string name;
  std::vector<File> files;  // stored between two sound entries
  bool passes;
};

std::vector<Row> Rows() {
  const uint32_t tooLarge = uint32_t(archive_format::kMaxEnd - archive_format::kDataStart + 1);
  return {
      // Names of folders: no file can have them.
      {"last component \".\"", {{"Docs/."}}, false},
      {"last component \".\" under Data/, bound for the archive", {{"Data/."}}, false},
      {"\".\" alone", {{"."}}, false},
      {"ends in '\\'", {{"Docs\\"}}, false},
      {"a name that merely starts with a dot", {{"Docs/.hidden"}}, true},
      // One path a file and a folder.
      {"file, then a file below it", {{"Docs/x"}, {"Docs/x/y.txt"}}, false},
      {"file below, then the file", {{"Docs/x/y.txt"}, {"Docs/x"}}, false},
      {"in other letter case", {{"docs/X"}, {"Docs/x/y.txt"}}, false},
      {"with '\\', \".\" and empty components", {{".\\Docs//x"}, {"Docs/./x\\y.txt"}}, false},
      {"a file where the patch archive's folder is", {{"Data"}}, false},
      {"below the patch archive, as if it were a folder", {{"./Data/Patch0.qlp/x"}}, false},
      {"names that only share a prefix", {{"Docs/x"}, {"Docs/xy/z.txt"}}, true},
      {"one file named twice, in two letter cases", {{"Docs/x"}, {"DOCS/X"}}, true},
      {"an archive name beside a disk file below it", {{"Data/x"}, {"./Data/x/y.txt"}}, true},
      {"a plain file beside the archives", {{"./Data/readme.txt"}}, true},
      // Disk-bound names of the patcher's own files.
      {"the patch archive through \"./\"", {{"./Data/Patch0.qlp"}}, false},
      {"the patch archive through a leading '/'", {{"/Data/Patch0.qlp"}}, false},
      {"the patch archive in other letter case, with '\\'", {{".\\data\\PATCH0.QLP"}}, false},
      {"the base archive", {{"./Data/Data.qlp"}}, false},
      {"the journal", {{"./Data/Patch0.qlp.journal"}}, false},
      {"a staging name", {{"Docs/readme.txt.updating"}}, false},
      {"a staging name in capitals", {{"./Data/a.dat.UPDATING"}}, false},
      {"the patch archive's name bound for the archive: a file in it", {{"Data/Patch0.qlp"}}, true},
      {"near the patch archive's name", {{"./Data/Patch0.qlpx"}}, true},
      // Any archive or journal of the archives' folder: recovery trusts no journal naming one.
      {"another archive beside the patch archive", {{"DATA./Patch5.qlp"}}, false},
      {"another journal beside the patch archive", {{"./Data/sub/old.Journal"}}, false},
      {"an archive's name outside the archives' folder", {{"Docs/x.qlp"}}, true},
      {"near a staging name", {{"Docs/updating"}, {"Docs/x.updating.txt"}}, true},
      // The same, as Windows reads the names: it drops trailing dots and blanks, so these are the
      // patcher's own files there.
      {"the base archive through a folder with a dot", {{"Data./Data.qlp"}}, false},
      {"the base archive with a dot at its end", {{"./Data/Data.qlp."}}, false},
      {"the base archive with a blank at its end", {{"./Data/Data.qlp "}}, false},
      {"the patch archive through a folder with a blank", {{"Data /Patch0.qlp"}}, false},
      {"the journal with dots and blanks at its end", {{"/Data/Patch0.qlp.journal. ."}}, false},
      {"a staging name with a dot at its end", {{"Docs/readme.txt.updating."}}, false},
      // Short (8.3) names Windows may have given the journal or a staging file.
      {"the journal's short name", {{"./Data/PATCH0~1.JOU"}}, false},
      {"a staging file's short name, in small letters", {{"Docs/readme~2.upd"}}, false},
      {"a short name of another extension", {{"Docs/README~1.TXT"}}, true},
      // A file and a folder as Windows reads them.
      {"a file with a dot, then a file below it", {{"Docs/x."}, {"Docs/x/y.txt"}}, false},
      {"a file with a blank, below it a file", {{"Docs/x "}, {"Docs/x/y.txt"}}, false},
      {"a file, and a folder of its name with a dot", {{"Docs/x"}, {"Docs/x./y.txt"}}, false},
      {"a file with a dot alone", {{"Docs/x."}}, true},
      {"a file named twice, once with a blank", {{"Docs/x "}, {"Docs/x"}}, true},
      // Names Windows cannot hold, on disk.
      {"a '?' in a plain file's name", {{"Docs/what?.txt"}}, false},
      {"a '*' in a folder's name", {{"Do*cs/a.txt"}}, false},
      {"a '|' in a plain file's name", {{"Docs/a|b.txt"}}, false},
      {"'<' and '>' in a plain file's name", {{"Docs/<b>.txt"}}, false},
      {"a '\"' in a plain file's name", {{"Docs/\"q\".txt"}}, false},
      {"a control byte in a plain file's name", {{"Docs/two\nlines.txt"}}, false},
      {"a name of dots only", {{"Docs/..."}}, false},
      {"a folder of a dot and a blank", {{"Docs/. /a.txt"}}, false},
      {"a lead byte without its trail byte", {{"Docs/x\xE9.txt"}}, false},
      {"a device name with a dot", {{"Docs/aux."}}, false},
      // Names the game uses stay.
      {"GBK names", {{"\xCE\xC4\xB5\xB5/\xCB\xB5\xC3\xF7.txt"}}, true},  // 文档/说明.txt
      {"a GBK name with the trail byte '|'", {{"Docs/\x81\x7C.txt"}}, true},
      {"blanks and dots inside names", {{"Sound/my song.v1.wav"}, {"a..b/.c"}}, true},
      // Names inside the patch archive are keys, never files: stored as they are.
      {"archive names with a dot or a blank at their end",
       {{"Data/x.dat."}, {"Data/y.dat "}},
       true},
      {"archive names Windows could not hold as files", {{"Data/a?.dat"}, {"Client/..."}}, true},
      {"the patch archive's name with a dot, inside the archive", {{"Data/Patch0.qlp."}}, true},
      // Archive files no archive can hold.
      {"an archive file too large for any archive", {{"Data/big.dat", tooLarge}}, false},
  };
}

class InstallationPathTable : public ApplyFixture {};

TEST_F(InstallationPathTable, EntriesThatCanNeverLandAreRefusedByTheCheck) {
  for (const Row& row : Rows()) {
    std::vector<RawEntry> entries = {{"first.txt", Deflate({'1'}), 1}};
    for (const File& file : row.files)
      entries.push_back({file.path, Deflate({'x', 'y'}), file.unpackedSize});
    entries.push_back({"last.txt", Deflate({'2'}), 1});
    WriteRaw(entries);
    intoArchive_ = true;
    EXPECT_EQ(package_.Verify(), row.passes) << row.name;
  }
}

TEST_F(InstallationPathTable, ACollisionIsFoundWhereverItsPathsStand) {
  std::vector<std::string> paths;
  for (int i = 0; i < 2000; ++i)
    paths.push_back("Docs/" + std::to_string(i) + "/f.txt");
  std::vector<std::string_view> views(paths.begin(), paths.end());
  EXPECT_EQ(package::FindFileFolderCollision(views), -1);
  const std::string folderAsFile = "docs/1234";
  views.insert(views.begin() + 700, folderAsFile);
  EXPECT_EQ(package::FindFileFolderCollision(views), 700);
}

}  // namespace
