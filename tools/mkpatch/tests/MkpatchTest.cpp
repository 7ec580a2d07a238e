// mkpatch as the publisher runs it: what it packs, and how it refuses what it cannot pack.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "package/PatchPackage.h"
#include "package/testing/PeImage.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"
#include "tools/mkpatch/InputCheck.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs the built mkpatch as a separate program in a scratch folder and judges it from outside: by
// exit code, by the text it prints and by the patch it leaves, which is read back with
// PatchPackage. Most refusals sit in tables whose rows give the arguments, the exit code and a
// piece of the message. The MkpatchInputCheck tests call the checks directly instead, which
// reaches sizes and names without making such files. Rows that need something the file system
// lacks are collected in LeftOutRows and turn the test into a skip at its end.
class Mkpatch : public ::testing::Test {
 protected:
  // Hands the scratch folder to RunProgram as well; the relative output "in/patch.exe" in a later
  // test counts on the program resolving it there.
  RunResult Run(const std::vector<std::string>& arguments) {
    return RunProgram(MKPATCH_PATH, arguments, scratch_.path());
  }
  // A complete, valid call, so that a test changes just the part it is about. The folder comes
  // last, which lets further options be inserted at the front.
  std::vector<std::string> Arguments(const std::string& dir,
                                     const std::string& stub = UPDATER_PATH) {
    return {"--stub", stub, "--new", "503", "--min", "502", "-o", scratch_ / "patch", dir};
  }
  ScratchFolder scratch_;
};

// Rows of a table whose input this system cannot make (a link where the C++ library makes none, two
// names that the file system does not keep apart). The other rows run; the test is then reported
// as skipped, naming the rows left out and why.
class LeftOutRows {
 public:
  // `row` has to be spelled exactly like the name in the test's table, since the loop over the
  // table looks it up with Has.
  void Add(const std::string& row, const std::string& reason) {
    rows_.insert(row);
    report_ += (report_.empty() ? "" : "; ") + row + " (" + reason + ")";
  }
  bool Has(const std::string& row) const { return rows_.count(row) != 0; }
  const std::string& Report() const { return report_; }

 private:
  // Used for the lookup; report_ holds the same rows as text, each with its reason, for the skip
  // message.
  std::set<std::string> rows_;
  std::string report_;
};

// Packs three files, one of them empty and one directly in the folder, and reads the patch back to
// check order, versions and the position of the first stream.
TEST_F(Mkpatch, PacksEveryFileSortedWithSlashesBehindACopyOfTheStub) {
  WriteWholeFile(scratch_ / "in/b.txt", "b");
  WriteWholeFile(scratch_ / "in/Data/Item/Item.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "in/a/z.bin", Bytes{});
  RunResult run = Run(Arguments(scratch_ / "in"));
  ASSERT_EQ(run.exitCode, 0) << run.err;

  PatchPackage package(platform::SystemFileSystem(), scratch_ / "patch");
  ASSERT_EQ(package.LoadDirectory(scratch_ / "patch"), kResultLoaded);
  EXPECT_EQ(package.footer.newVersion, 503u);
  EXPECT_EQ(package.footer.minVersion, 502u);
  std::vector<std::string> paths;
  for (const PackageEntry& e : package.entries)
    paths.push_back(e.RelativePath());
  // The order is by the bytes of the stored path: 'D' (0x44), 'a' (0x61), 'b' (0x62). RelativePath
  // puts a '/' before a name that has no folder; were that part of the sorted path, "/b.txt" would
  // come first, as '/' is 0x2F.
  EXPECT_EQ(paths, (std::vector<std::string>{"Data/Item/Item.dat", "a/z.bin", "/b.txt"}));
  EXPECT_EQ(package.entries[0].unpackedSize, 5000u);

  Bytes stub = ReadWholeFile(UPDATER_PATH), patch = ReadWholeFile(scratch_ / "patch");
  ASSERT_GT(patch.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), patch.begin()))
      << "the stub comes first, unchanged";
  EXPECT_EQ(package.entries[0].dataOffset, stub.size()) << "the first stream follows the stub";
  // The first two bytes of a zlib stream are its header, and the second depends on the level: at
  // the default level it would be 0x9C.
  EXPECT_EQ(patch[stub.size()], 0x78) << "a zlib stream";
  EXPECT_EQ(patch[stub.size() + 1], 0xDA) << "compressed at level 9";
  EXPECT_EQ(::access((scratch_ / "patch").c_str(), X_OK), 0) << "the patch keeps the run bit";
}

// Each row has to fail with its own exit code and message and leave no patch. Code 2 stands for a
// wrong call, 1 for a stub or folder that cannot be used.
TEST_F(Mkpatch, RefusesWhatItCannotPackWithAClearMessageAndLeavesNoPatch) {
  WriteWholeFile(scratch_ / "good/a.txt", "a");
  // 116 + 1 + 3 bytes, one more than a stored path may have. The length is split over two names
  // because a file system commonly limits each name, not just the path.
  WriteWholeFile(scratch_ / "long/" + std::string(116, 'n') + "/abc", "x");  // 120 bytes stored
  fs::create_directories(scratch_ / "empty");
  fs::create_directories(scratch_ / "dangling");
  LeftOutRows leftOut;
  // Where no link can be made, "dangling" stays an empty folder and would be refused for holding
  // no files, so the row has to be left out.
  try {
    fs::create_symlink(scratch_ / "nowhere", scratch_ / "dangling/link");
  } catch (const fs::filesystem_error& e) {
    leftOut.Add("a dangling link", e.what());
  }
  WriteWholeFile(scratch_ / "signed.exe",
                 package_testing::SignedCopy(package_testing::MinimalPeImage(), Bytes(100, 0x30)));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    // A piece of the expected text, searched for anywhere in the error output.
    std::string message;
  };
  const std::string good = scratch_ / "good";
  // The names double as keys for leftOut: "a dangling link" has to match the string given to Add
  // above.
  const Case cases[] = {
      {"missing stub", Arguments(good, scratch_ / "no-stub"), 1, "cannot open the stub"},
      {"signed stub", Arguments(good, scratch_ / "signed.exe"), 1,
       "is signed: a package appended behind its signature would invalidate it"},
      {"missing folder", Arguments(scratch_ / "no-dir"), 1, "does not exist"},
      {"empty folder", Arguments(scratch_ / "empty"), 1, "holds no files"},
      {"a dangling link", Arguments(scratch_ / "dangling"), 1, "dangling/link: it is a link"},
      {"path of 120 bytes", Arguments(scratch_ / "long"), 1, "at most 119"},
      {"min not below new",
       {"--stub", UPDATER_PATH, "--new", "502", "--min", "502", "-o", scratch_ / "patch", good},
       2,
       "--min must be below --new"},
      {"version not a number",
       {"--stub", UPDATER_PATH, "--new", "5x", "--min", "502", "-o", scratch_ / "patch", good},
       2,
       "--new takes a whole number"},
      {"no output",
       {"--stub", UPDATER_PATH, "--new", "503", "--min", "502", good},
       2,
       "-o is missing"},
      {"unknown option", {"--frobnicate", good}, 2, "unknown option --frobnicate"},
  };
  for (const Case& c : cases) {
    if (leftOut.Has(c.name)) continue;
    // Clears the output so that a patch found after the run can only come from this row.
    fs::remove(scratch_ / "patch");
    RunResult run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "patch")) << c.name << " left a patch behind";
  }
  // Placed behind the loop, so the rows that could be made have been checked before the test is
  // marked as skipped.
  if (!leftOut.Report().empty()) GTEST_SKIP() << "rows left out: " << leftOut.Report();
}

// --help goes to the standard output with code 0, without the options that a real call requires.
TEST_F(Mkpatch, HelpDescribesTheCall) {
  RunResult run = Run({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("usage: mkpatch --stub STUB --new N --min N -o OUT DIR"),
            std::string::npos);
}

// Inputs the updater would misplace or that cannot fit: each refusal names the file or the
// option at fault, and no patch is written.
TEST_F(Mkpatch, RefusesInputsThatWouldBeLostOrCannotFit) {
  const auto sparse = [this](const std::string& path, uint64_t size) {
    WriteWholeFile(scratch_ / path, "");
    fs::resize_file(scratch_ / path, size);  // sparse: no disk space, and never read
  };
  // Exactly 2^31 bytes, the smallest size that is refused for a file outside the archive.
  sparse("huge/Other/huge.bin", mkpatch::kFileLimit);
  // One byte more than an archive can hold, yet below 2 GiB, so it is the archive's limit that
  // refuses it and not the general one.
  sparse("bound/Data/big.dat", mkpatch::LargestArchiveFile() + 1);
  // Each pair of names must stay two files; on Windows a backslash separates folders and letter
  // case does not tell names apart.
  LeftOutRows leftOut;
  // Writes "1" to the first name and "2" to the second, then reads the first. If both names lead
  // to one file, it now holds "2" and the row is left out; an exception while writing has the same
  // result.
  const auto pair = [&](const char* row, const std::string& first, const std::string& second) {
    try {
      WriteWholeFile(scratch_ / first, "1");
      WriteWholeFile(scratch_ / second, "2");
      if (ReadWholeFile(scratch_ / first) == Bytes{'1'}) return;
    } catch (const std::exception&) {
    }
    leftOut.Add(row, "this file system does not keep " + first + " and " + second + " apart");
  };
  pair("a backslash in a name", "slash/a\\b.txt", "slash/a/b.txt");
  pair("names that differ in letter case", "twins/Data/x.dat", "twins/data/x.dat");
  // Where case is ignored, the second path needs a folder in the place where the file "a" already
  // is, so writing it fails and the row is left out.
  pair("a file named as a folder in other case", "folder/Data/a", "folder/data/A/b");
  // Names a publisher's tree made on Linux can hold, which Windows reads otherwise (and so cannot
  // make there: those rows are left out on Windows).
  const auto linuxNames = [&](const char* row, const std::vector<std::string>& names) {
    // Each file gets its own name as content. The lambda returns early once the last name has been
    // read back correctly; leaving the loop by `break` or by an exception falls through to Add.
    try {
      for (const std::string& name : names) {
        WriteWholeFile(scratch_ / name, name);
        if (ReadWholeFile(scratch_ / name) != Bytes(name.begin(), name.end())) break;
        if (&name == &names.back()) return;
      }
    } catch (const std::exception&) {
    }
    leftOut.Add(row, "this file system cannot hold " + names.front());
  };
  // Windows drops the dot at the end, so "x." alone could be written and read back as "x" without
  // showing a difference. The second path needs "x" as a folder, which then fails.
  linuxNames("a name ending in a dot, beside a folder of that name",
             {"dot/Docs/x.", "dot/Docs/x/y.txt"});
  linuxNames("a '?' in a name bound for the archive", {"ask/Data/what?.dat"});
  linuxNames("a name of dots only", {"dots/Docs/..."});
  // Where a trailing dot does not hold, "aux.txt" would open a device: not tried.
  if (leftOut.Has("a name ending in a dot, beside a folder of that name")) {
    leftOut.Add("a device name", "this file system reads Docs/aux.txt as a device");
  } else {
    linuxNames("a device name", {"device/Docs/aux.txt"});
  }
  // An ordinary name for the file system, so this row needs no probe and runs everywhere.
  WriteWholeFile(scratch_ / "staging/readme.txt.updating", "u");
  WriteWholeFile(scratch_ / "good/a.txt", "a");
  const std::string good = scratch_ / "good";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  // The first two sizes are 2^31 and 0x7FFFFFFF - 0x200014 + 1 = 2145386476. In the last two rows
  // the call is at fault, hence code 2; "-o" is refused although both values are the same path.
  const Case cases[] = {
      {"a file of 2 GiB", Arguments(scratch_ / "huge"), 1,
       "the file Other/huge.bin is 2147483648 bytes"},
      {"an archive file too large for any archive", Arguments(scratch_ / "bound"), 1,
       "the file Data/big.dat is 2145386476 bytes; it goes into the patch archive"},
      {"a backslash in a name", Arguments(scratch_ / "slash"), 1, "the name a\\b.txt holds a '\\'"},
      {"names that differ in letter case", Arguments(scratch_ / "twins"), 1,
       "the paths Data/x.dat and data/x.dat differ only in letter case"},
      {"a file named as a folder in other case", Arguments(scratch_ / "folder"), 1,
       "the file Data/a has the name of the folder data/A"},
      {"a name ending in a dot, beside a folder of that name", Arguments(scratch_ / "dot"), 1,
       "the path Docs/x. has a name ending in a dot or a blank"},
      {"a '?' in a name bound for the archive", Arguments(scratch_ / "ask"), 1,
       "the name Data/what?.dat cannot be a file on Windows: it holds one of"},
      {"a name of dots only", Arguments(scratch_ / "dots"), 1,
       "the name Docs/... cannot be a file on Windows: it has a component of dots or blanks"},
      {"a staging name", Arguments(scratch_ / "staging"), 1,
       "the name readme.txt.updating is one the updater keeps for itself"},
      {"a device name", Arguments(scratch_ / "device"), 1,
       "the name Docs/aux.txt cannot be a file on Windows: it has a component that Windows reads "
       "as a device"},
      {"--new twice",
       {"--stub", UPDATER_PATH, "--new", "503", "--new", "504", "--min", "502", "-o",
        scratch_ / "patch", good},
       2,
       "--new is given twice"},
      {"-o twice",
       {"--stub", UPDATER_PATH, "--new", "503", "--min", "502", "-o", scratch_ / "patch", "-o",
        scratch_ / "patch", good},
       2,
       "-o is given twice"},
  };
  for (const Case& c : cases) {
    if (leftOut.Has(c.name)) continue;
    const RunResult run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "patch")) << c.name << " left a patch behind";
  }
  if (!leftOut.Report().empty()) GTEST_SKIP() << "rows left out: " << leftOut.Report();
}

// -o inside the folder being packed would pack the growing patch itself.
TEST_F(Mkpatch, RefusesAnOutputInsideTheFolder) {
  WriteWholeFile(scratch_ / "in/a.txt", "a");
  WriteWholeFile(scratch_ / "in/old.exe", "an earlier patch");
  // Lies outside the folder but shares its content with in/a.txt, so writing the patch to it would
  // overwrite a file being packed. A comparison of paths alone would miss it.
  fs::create_hard_link(scratch_ / "in/a.txt", scratch_ / "second-name");
  // "in/sub" is never created: its ".." has to be resolved even though the folder does not exist.
  // "in/old.exe" is an existing file, the last entry a relative path.
  std::vector<std::string> outputs = {scratch_ / "in/patch.exe", scratch_ / "in/sub/../patch.exe",
                                      scratch_ / "in/old.exe", scratch_ / "second-name",
                                      "in/patch.exe"};
  LeftOutRows leftOut;
  try {
    // Reaches the folder under another name, so the link has to be resolved before the paths are
    // compared.
    fs::create_directory_symlink(scratch_ / "in", scratch_ / "link");
    outputs.push_back(scratch_ / "link/patch.exe");
  } catch (const fs::filesystem_error& e) {
    leftOut.Add("an output through a link to the folder", e.what());
  }
  for (const std::string& out : outputs) {
    const RunResult run =
        Run({"--stub", UPDATER_PATH, "--new", "503", "--min", "502", "-o", out, scratch_ / "in"});
    EXPECT_EQ(run.exitCode, 2) << out << ": " << run.err;
    EXPECT_NE(run.err.find("-o " + out + " is inside the folder"), std::string::npos)
        << out << ": " << run.err;
  }
  const std::string earlier = "an earlier patch";
  // Compares names and contents: a patch.exe would show up as an extra file, an overwritten
  // old.exe or a.txt as changed bytes.
  EXPECT_EQ(FilesBelow(scratch_ / "in"),
            (std::map<std::string, Bytes>{{"a.txt", {'a'}},
                                          {"old.exe", Bytes(earlier.begin(), earlier.end())}}))
      << "a refused output was written";
  EXPECT_EQ(Run(Arguments(scratch_ / "in")).exitCode, 0) << "beside the folder is fine";
  if (!leftOut.Report().empty()) GTEST_SKIP() << "rows left out: " << leftOut.Report();
}

// Probes both limits from either side, on made-up sizes with no file behind them.
TEST(MkpatchInputCheck, SizesAtTheLimits) {
  using mkpatch::InputFile;
  using mkpatch::RefusalOf;
  struct Case {
    const char* path;
    uint64_t size;
    bool refused;
  };
  const uint64_t archiveMost = mkpatch::LargestArchiveFile();
  // "CLIENT/x" and "data/x" show that the archive's folders are recognised in other letter case,
  // "Database/x" that the whole folder name has to match and not just its first letters. "Data\x"
  // has a harmless size of 1, so its refusal comes from the backslash.
  const Case cases[] = {
      {"Other/x", mkpatch::kFileLimit - 1, false},
      {"Other/x", mkpatch::kFileLimit, true},
      {"Data/x", archiveMost, false},
      {"Data/x", archiveMost + 1, true},
      {"CLIENT/x", archiveMost + 1, true},
      {"data/x", archiveMost + 1, true},
      {"Data\\x", 1, true},
      {"Database/x", archiveMost + 1, false},
      {"x", archiveMost + 1, false},
  };
  for (const Case& c : cases) {
    // The paths are plain ASCII, which is the same in UTF-8 and GBK, so one string serves as both
    // the shown and the stored path.
    EXPECT_EQ(RefusalOf(InputFile{c.path, c.path, c.size}).has_value(), c.refused)
        << c.path << " of " << c.size << " bytes";
  }
  // 2147483647 - 2097172 = 2145386475 bytes. Pins the limit as a number, since the rows above
  // would move along with it.
  EXPECT_EQ(archiveMost, 0x7FFFFFFFu - 0x200014u);
}

// The files land on Windows under their names, in the installation and in the test mode's unpack:
// a name Windows cannot hold, holds under another name, or takes for the updater's own file is
// refused, wherever the file goes; the names the game uses pass.
TEST(MkpatchInputCheck, NamesWindowsCannotHoldOrReadsOtherwiseAreRefused) {
  using mkpatch::InputFile;
  using mkpatch::RefusalOf;
  // Pairs of near misses mark where the rules end: "Docs/..." is refused but "Docs/.hidden" and
  // "a..b/c" pass, and "README~1.UPD" is refused but "README~1.TXT" passes. A short name keeps
  // three letters of the extension, so ".updating" turns into ".UPD".
  const struct {
    const char* path;
    bool refused;
  } rows[] = {
      {"Docs/x.", true},
      {"Docs/x ", true},
      {"Docs./x.txt", true},
      {"Data/x.dat.", true},
      {"Docs/a?.txt", true},
      {"Data/a*.dat", true},
      {"Docs/a|b", true},
      {"Docs/<b>", true},
      {"Docs/\"q\"", true},
      {"Docs/two\nlines.txt", true},
      {"Docs/...", true},
      {"Docs/ ", true},
      {"Docs/nul.txt", true},
      {"COM1/x", true},
      {"readme.txt.updating", true},
      {"Docs/README~1.UPD", true},
      {"PATCH0~1.JOU", true},
      {"Data/a.dat.updating", false},  // a name inside the archive, where nothing is staged
      {"Docs/README~1.TXT", false},
      {"Sound/my song.v1.wav", false},
      {"Docs/.hidden", false},
      {"a..b/c", false},
  };
  for (const auto& row : rows) {
    // A size of 1 byte keeps the size limits out of it: a refusal can only be due to the name.
    const std::optional<std::string> refusal = RefusalOf(InputFile{row.path, row.path, 1});
    EXPECT_EQ(refusal.has_value(), row.refused) << row.path << ": " << refusal.value_or("passes");
    if (refusal) {
      // The refusal has to contain the path, or the publisher could not tell which file to rename.
      EXPECT_NE(refusal->find(row.path), std::string::npos) << *refusal;
    }
  }
  // GBK names, stored as mkpatch stores them.
  const std::string gbk = "\xCE\xC4\xB5\xB5/\xCB\xB5\xC3\xF7.txt";  // 文档/说明.txt
  // Here the shown and the stored path differ in their bytes, unlike in the table above; Chinese
  // names have to pass the checks that look for reserved characters.
  EXPECT_EQ(RefusalOf(InputFile{"文档/说明.txt", gbk, 1}), std::nullopt);
}

}  // namespace

namespace {

// Lines of mkpatch's per-file report that start with `how` ("delta", "whole", "unchanged"),
// each reduced to the file's path.
std::vector<std::string> ReportedAs(const std::string& out, const std::string& how) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // A last line without a line break still counts.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // The tab belongs to the match, so `how` has to be the entire first field. For "delta" the
    // path starts at position 6.
    if (line.starts_with(how + "\t")) {
      const std::size_t from = how.size() + 1;
      paths.push_back(line.substr(from, line.find('\t', from) - from));
    }
    at = end + 1;
  }
  return paths;
}

// A link below the folder would be packed under a path that is not its own (a file link) or not
// at all (a folder link, whose files the walk never enters): mkpatch refuses it, naming the link,
// with --from or without, and writes no patch.
TEST_F(Mkpatch, RefusesALinkInsideTheFolderNamingTheLink) {
  WriteWholeFile(scratch_ / "old/Data/a.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "outside/b.dat", SampleBytes(3000, 2));
  struct Row {
    const char* name;
    std::string link;  // below new/
    fs::path target;
    bool folder;
  };
  // Covers links to files and to folders, leading inside and outside. The target "Data" in the
  // last row is relative to the place of the link and is expected in the message just as written.
  const Row rows[] = {
      {"a file link to a file inside", "Data/copy.dat", scratch_ / "new/Data/a.dat", false},
      {"a file link to a file outside", "Data/b.dat", scratch_ / "outside/b.dat", false},
      {"a folder link to a folder outside", "Sound", scratch_ / "outside", true},
      {"a relative folder link to a folder inside", "Data2", "Data", true},
  };
  LeftOutRows leftOut;
  for (const Row& row : rows) {
    for (const bool from : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (from ? ", with --from" : ""));
      // Rebuilt for each run, as a link left from an earlier row would be refused in place of this
      // row's own.
      fs::remove_all(scratch_ / "new");
      // Differs from old/Data/a.dat, so with --from there would be something to patch, and the
      // link is the sole reason to refuse.
      WriteWholeFile(scratch_ / "new/Data/a.dat", SampleBytes(5000, 3));
      try {
        if (row.folder) {
          fs::create_directory_symlink(row.target, scratch_ / ("new/" + row.link));
        } else {
          fs::create_symlink(row.target, scratch_ / ("new/" + row.link));
        }
      } catch (const fs::filesystem_error& e) {
        leftOut.Add(row.name, e.what());
        // Leaves the loop over `from`: the second round would fail in the same way and list the
        // row twice.
        break;
      }
      std::vector<std::string> arguments = Arguments(scratch_ / "new");
      if (from) arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});
      fs::remove(scratch_ / "patch");

      const RunResult run = Run(arguments);
      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      EXPECT_NE(run.err.find("cannot pack " + scratch_ / ("new/" + row.link) +
                             ": it is a link (to " + row.target.string() + ")"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(fs::exists(scratch_ / "patch"));
    }
  }
  if (!leftOut.Report().empty()) GTEST_SKIP() << "rows left out: " << leftOut.Report();
}

// The previous release is read while the patch is written: an output inside it (or another name
// of one of its files) would overwrite a base before the delta against it is made.
TEST_F(Mkpatch, FromRefusesAnOutputInsideThePreviousRelease) {
  const std::string readme = "the old readme";
  WriteWholeFile(scratch_ / "old/readme.txt", readme);
  WriteWholeFile(scratch_ / "old/Data/a.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "new/readme.txt", "the new readme");
  WriteWholeFile(scratch_ / "new/Data/a.dat", SampleBytes(5000, 2));
  // Shares its content with the base of the delta for Data/a.dat although its path lies outside
  // "old".
  fs::create_hard_link(scratch_ / "old/Data/a.dat", scratch_ / "second-name");
  const Snapshot before = TakeSnapshot(scratch_ / "old");
  const std::string outputs[] = {scratch_ / "old/readme.txt", scratch_ / "old/new-patch.exe",
                                 scratch_ / "old/Data/../x.exe", scratch_ / "second-name"};
  for (const std::string& out : outputs) {
    const RunResult run = Run({"--from", scratch_ / "old", "--stub", UPDATER_PATH, "--new", "503",
                               "--min", "502", "-o", out, scratch_ / "new"});
    EXPECT_EQ(run.exitCode, 2) << out << ": " << run.err;
    EXPECT_NE(run.err.find("-o " + out + " is inside the folder " + scratch_ / "old" +
                           " given to --from"),
              std::string::npos)
        << out << ": " << run.err;
    // Compared after each output, so a failure names the one that did the damage.
    EXPECT_EQ(Differences(before, TakeSnapshot(scratch_ / "old")), std::vector<std::string>{})
        << out << ": the previous release was written";
  }
}

// One file for each of the three outcomes: big.dat is changed, same.txt is equal in both folders,
// and fresh.dat has no old version.
TEST_F(Mkpatch, FromLeavesOutUnchangedFilesPacksNewOnesWholeAndChangedOnesAsDeltas) {
  const Bytes big = SampleBytes(400'000, 1);
  Bytes changed = big;
  // Flips bits in 8 of the 400,000 bytes, at 1000, 51,000 and so on up to 351,000. XOR with a
  // value other than 0 changes the byte in any case.
  for (std::size_t at = 1000; at < changed.size(); at += 50'000)
    changed[at] ^= 0x5A;
  WriteWholeFile(scratch_ / "old/Data/big.dat", big);
  WriteWholeFile(scratch_ / "new/Data/big.dat", changed);
  WriteWholeFile(scratch_ / "old/same.txt", SampleBytes(10'000, 2));
  WriteWholeFile(scratch_ / "new/same.txt", SampleBytes(10'000, 2));
  WriteWholeFile(scratch_ / "new/Data/fresh.dat", SampleBytes(3000, 3));
  std::vector<std::string> arguments = Arguments(scratch_ / "new");
  arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});

  RunResult run = Run(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReportedAs(run.out, "delta"), std::vector<std::string>{"Data/big.dat"}) << run.out;
  EXPECT_EQ(ReportedAs(run.out, "whole"), std::vector<std::string>{"Data/fresh.dat"});
  EXPECT_EQ(ReportedAs(run.out, "unchanged"), std::vector<std::string>{"same.txt"});

  PatchPackage package(platform::SystemFileSystem(), scratch_ / "patch");
  ASSERT_EQ(package.LoadDirectory(scratch_ / "patch"), kResultLoaded);
  EXPECT_EQ(package.footer.magic, kDeltaPackageMagic);
  // same.txt has no entry at all. The other two are in path order, so entry 0 is big.dat and entry
  // 1 is fresh.dat.
  ASSERT_EQ(package.entries.size(), 2u);
  EXPECT_TRUE(package.entries[0].delta.IsDelta());
  // The entry records the size of the old file that the delta was made against.
  EXPECT_EQ(package.entries[0].delta.baseSize, big.size());
  EXPECT_LT(package.entries[0].packedSize, 2000u) << "a few changed bytes make a small delta";
  EXPECT_FALSE(package.entries[1].delta.IsDelta());

  // The same trees with deltas capped below the changed file's size: it goes in whole.
  arguments.insert(arguments.begin(), {"--delta-max", "0"});
  run = Run(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReportedAs(run.out, "delta").empty()) << run.out;
  // Loads the second patch, written to the same path, into the same object.
  ASSERT_EQ(package.LoadDirectory(scratch_ / "patch"), kResultLoaded);
  EXPECT_EQ(package.footer.magic, package_format::kPackageMagic)
      << "no delta entry, no delta table";
}

// The stub is examined before the output is created, so no file may appear even for a moment's
// work that is later undone.
TEST_F(Mkpatch, FromRefusesAStubThatCannotApplyDeltasAndWritesNothing) {
  WriteWholeFile(scratch_ / "old/a.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "new/a.dat", SampleBytes(5000, 2));
  WriteWholeFile(scratch_ / "old-stub", SampleBytes(100'000, 3));  // carries no marker
  std::vector<std::string> arguments = Arguments(scratch_ / "new", scratch_ / "old-stub");
  arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});
  RunResult run = Run(arguments);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot apply delta entries"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(scratch_ / "patch"));

  // The updater built with this source carries the marker.
  arguments = Arguments(scratch_ / "new");
  arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});
  run = Run(arguments);
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// The refusal comes after the output has been opened, because the files have to be compared first.
// The check for a missing patch therefore tests the removal after a failure, not just an early
// exit.
TEST_F(Mkpatch, FromWithNothingChangedIsRefused) {
  WriteWholeFile(scratch_ / "old/a.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "new/a.dat", SampleBytes(5000, 1));
  std::vector<std::string> arguments = Arguments(scratch_ / "new");
  arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});
  RunResult run = Run(arguments);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("nothing to patch"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(scratch_ / "patch"));
}

}  // namespace
