// mkpatch as the publisher runs it: what it packs, and how it refuses what it cannot pack.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "package/PackageWriter.h"
#include "package/PatchPackage.h"
#include "package/delta/Sha256.h"
#include "package/testing/PackageBytes.h"
#include "package/testing/PeImage.h"
#include "platform/File.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"
#include "tools/mkpatch/DeltaPack.h"
#include "tools/mkpatch/InputCheck.h"
#include "tools/mkpatch/Releases.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs the built mkpatch on small folder trees in a scratch folder and checks its exit code, its
// messages and the bytes of the patch. A typical test writes the trees, builds an argument list,
// calls Run, then reads the report lines or the package records. Refusals end with 1 when the
// files or the stub cannot be used and with 2 when the call itself is wrong, and the tests look
// for a patch left behind. One test calls the packing function directly to set threads and memory.
// Rows of a table share one scratch folder, so each loop clears what an earlier row could leave.
class Mkpatch : public ::testing::Test {
 protected:
  // Passes the scratch folder as the third argument, the place the program runs in: the relative
  // output "in/patch.exe" of a later test lies inside the packed folder only when mkpatch starts
  // there.
  RunResult Run(const std::vector<std::string>& arguments) {
    return RunProgram(MKPATCH_PATH, arguments, scratch_.path());
  }
  // The folder to pack comes last, so a test adds options by inserting them at the front of the
  // list. The versions are fixed at 502 and 503: a plain --from without a version then stands for
  // release 502, and the report and the messages name it so.
  std::vector<std::string> Arguments(const std::string& dir,
                                     const std::string& stub = UPDATER_PATH) {
    return {"--stub", stub, "--new", "503", "--min", "502", "-o", scratch_ / "patch", dir};
  }
  // GoogleTest makes a new fixture object for each test, so each test starts with its own scratch
  // folder. Within one test the folder is shared by all rows of a table.
  ScratchFolder scratch_;
};

// Rows of a table whose input this system cannot make (a link where the C++ library makes none, two
// names that the file system does not keep apart). The other rows run; the test is then reported
// as skipped, naming the rows left out and why.
class LeftOutRows {
 public:
  // Keeps the name for Has and adds the reason to the report, with "; " between entries. The set
  // drops a name added twice but the report would list it twice, so callers add a row once. The
  // name must be spelled exactly as in the table of cases, or Has does not find it and the row
  // runs on input that was never made.
  void Add(const std::string& row, const std::string& reason) {
    rows_.insert(row);
    report_ += (report_.empty() ? "" : "; ") + row + " (" + reason + ")";
  }
  bool Has(const std::string& row) const { return rows_.count(row) != 0; }
  const std::string& Report() const { return report_; }

 private:
  std::set<std::string> rows_;
  std::string report_;
};

// The files are written in another order than the one expected, and one of them is empty: it must
// still get an entry.
TEST_F(Mkpatch, PacksEveryFileSortedWithSlashesBehindACopyOfTheStub) {
  WriteWholeFile(scratch_ / "in/b.txt", "b");
  WriteWholeFile(scratch_ / "in/Data/Item/Item.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "in/a/z.bin", Bytes{});
  RunResult run = Run(Arguments(scratch_ / "in"));
  ASSERT_EQ(run.exitCode, 0) << run.err;

  package::PatchPackage package(platform::SystemFileSystem(), scratch_ / "patch");
  // Offsets, versions and entries below are read back through the updater's own reader, so the
  // package is checked as a patch behind its stub and not as a bare directory.
  ASSERT_EQ(package.LoadDirectory(scratch_ / "patch"), package::kResultLoaded);
  EXPECT_EQ(package.footer().newVersion, 503u);
  EXPECT_EQ(package.footer().minVersion, 502u);
  std::vector<std::string> paths;
  for (const package::PackageEntry& e : package.entries())
    paths.push_back(e.Path());
  // The order is by bytes, capital letters before small ones: 'D' is 0x44 and 'a' is 0x61, so
  // Data/ comes before a/. A sort that ignores letter case would put a/z.bin first.
  EXPECT_EQ(paths, (std::vector<std::string>{"Data/Item/Item.dat", "a/z.bin", "b.txt"}));
  EXPECT_EQ(package.entries()[0].unpackedSize, 5000u);

  Bytes stub = ReadWholeFile(UPDATER_PATH), patch = ReadWholeFile(scratch_ / "patch");
  // Must stop the test when it fails: the std::equal below takes no end for the patch and reads as
  // many bytes from it as the stub has, and the next checks index the patch behind the stub.
  ASSERT_GT(patch.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), patch.begin()))
      << "the stub comes first, unchanged";
  // The offset of a stream counts from the start of the whole file, stub included, not from the
  // start of the package. The first entry therefore begins at exactly the stub's size.
  EXPECT_EQ(package.entries()[0].dataOffset, stub.size()) << "the first stream follows the stub";
  EXPECT_EQ(patch[stub.size()], 0x78) << "a zlib stream";
  // The top two bits of this second header byte tell the compression class, and 0xDA has both set,
  // the strongest one. The two bytes together must divide by 31: 0x78DA is 30938, which is 31
  // times 998.
  EXPECT_EQ(patch[stub.size() + 1], 0xDA) << "compressed at level 9";
  EXPECT_EQ(::access((scratch_ / "patch").c_str(), X_OK), 0) << "the patch keeps the run bit";
}

TEST_F(Mkpatch, RefusesWhatItCannotPackWithAClearMessageAndLeavesNoPatch) {
  WriteWholeFile(scratch_ / "good/a.txt", "a");
  // The folder "long" is the one packed and does not count: 116 letters, a slash and "abc" make
  // 120 bytes, one more than the 119 the message allows.
  WriteWholeFile(scratch_ / "long/" + std::string(116, 'n') + "/abc", "x");  // 120 bytes stored
  fs::create_directories(scratch_ / "empty");
  fs::create_directories(scratch_ / "dangling");
  LeftOutRows leftOut;
  // The link is made inside a try because a system may refuse to make it; the row is then left out
  // under the name it has in the table, and the other rows still run.
  try {
    fs::create_symlink(scratch_ / "nowhere", scratch_ / "dangling/link");
  } catch (const fs::filesystem_error& e) {
    leftOut.Add("a dangling link", e.what());
  }
  // A small image with 100 bytes of signature data attached. It is refused for being signed, since
  // the package would land behind the signature, so the row needs no real certificate.
  WriteWholeFile(scratch_ / "signed.exe",
                 package_testing::SignedCopy(package_testing::MinimalPeImage(), Bytes(100, 0x30)));
  // Every row holds the full argument list, not just what differs, because some rows leave out an
  // option that Arguments would add. The message is a part of the error text, searched for
  // anywhere in it.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  const std::string good = scratch_ / "good";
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
    // Without this, a patch written by one faulty row would still be there for the next ones, and
    // each of them would be blamed for it. fs::remove does not mind that the file is absent.
    fs::remove(scratch_ / "patch");
    RunResult run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "patch")) << c.name << " left a patch behind";
  }
  // Stands after the loop, because GTEST_SKIP returns from the test at once. A failure recorded by
  // a row that ran still counts: GoogleTest reports a test with both a failure and a skip as
  // failed.
  if (!leftOut.Report().empty()) GTEST_SKIP() << "rows left out: " << leftOut.Report();
}

// Help that was asked for is a success and goes to the standard output, so the text is searched in
// run.out, while the refusals of the other tests are searched in run.err.
TEST_F(Mkpatch, HelpDescribesTheCall) {
  RunResult run = Run({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("usage: mkpatch --stub STUB --new N --min N -o OUT DIR"),
            std::string::npos);
}

// Inputs the updater would misplace or that cannot fit: each refusal names the file or the
// option at fault, and no patch is written.
TEST_F(Mkpatch, RefusesInputsThatWouldBeLostOrCannotFit) {
  // Makes a file of the given size without writing its content. The file is created empty first,
  // then opened for writing and lengthened.
  const auto sparse = [this](const std::string& path, uint64_t size) {
    WriteWholeFile(scratch_ / path, "");
    // Sparse: no disk space, and never read. Through the platform's own call: the Windows
    // build's std::filesystem::resize_file failed now and then under Wine ("File too large").
    platform::File file;
    // A fatal assertion inside a lambda leaves the lambda, not the test. The file then stays
    // empty, the failure is recorded, and the row that needs the size will most likely fail as
    // well.
    ASSERT_TRUE(file.Open(scratch_ / path, platform::open_flags::modeWrite));
    file.SetLength(size);
  };
  sparse("huge/Other/huge.bin", mkpatch::kFileLimit);
  // One byte above the largest size that passes. The limit for archive files is 0x7FFFFFFF less
  // 0x200014, that is 2147483647 - 2097172 = 2145386475, so the message expected below names
  // 2145386476 bytes. The file is below the general limit of 2 GiB, so only the tighter rule for
  // Data/ can refuse it.
  sparse("bound/Data/big.dat", mkpatch::LargestArchiveFile() + 1);
  // Each pair of names must stay two files; on Windows a backslash separates folders and letter
  // case does not tell names apart.
  LeftOutRows leftOut;
  // Finds out by trying whether two names stay two files. When both lead to one file, the second
  // write replaces the "1" by "2" and the read of the first name shows it. When one name needs a
  // folder where the other has put a file, the write throws. Both ways end at leftOut.Add; the
  // early return is the one way on which the row stays in.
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
  pair("a file named as a folder in other case", "folder/Data/a", "folder/data/A/b");
  // Names a publisher's tree made on Linux can hold, which Windows reads otherwise (and so cannot
  // make there: those rows are left out on Windows).
  const auto linuxNames = [&](const char* row, const std::vector<std::string>& names) {
    // Each name is written with itself as content and read back at once. The return is reached
    // only from the last name, which is told by its address and not its text; a wrong read breaks
    // out and an exception is swallowed, and both lead to Add. The list must not be empty, since
    // names.front() goes into the reason.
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
  // The second name is what shows a dropped dot. A system that turns "x." into "x" still reads the
  // first file back correctly, but then has a file where "x/y.txt" needs a folder, so the second
  // write cannot succeed.
  linuxNames("a name ending in a dot, beside a folder of that name",
             {"dot/Docs/x.", "dot/Docs/x/y.txt"});
  linuxNames("a '?' in a name bound for the archive", {"ask/Data/what?.dat"});
  linuxNames("a name of dots only", {"dots/Docs/..."});
  // Where a trailing dot does not hold, "aux.txt" would open a device: not tried.
  if (leftOut.Has("a name ending in a dot, beside a folder of that name")) {
    // Must use the same name as the row in the table. The folder "device" is never written on this
    // path, so a row that ran anyway would be refused for a folder that does not exist, with
    // another message.
    leftOut.Add("a device name", "this file system reads Docs/aux.txt as a device");
  } else {
    linuxNames("a device name", {"device/Docs/aux.txt"});
  }
  WriteWholeFile(scratch_ / "staging/readme.txt.updating", "u");
  WriteWholeFile(scratch_ / "good/a.txt", "a");
  const std::string good = scratch_ / "good";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  // The rows expect the path as it is stored, relative to the packed folder and with slashes. In
  // the two rows with a repeated option the second value may differ or be the same: -o is given
  // twice with one path and is refused all the same.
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
    // Has compares by the row's name, so renaming a row here means renaming it in the calls of
    // pair, linuxNames and Add above.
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
  // Another name of a file in the folder, placed outside of it. Its path looks harmless, but
  // writing there would change in/a.txt while it is packed, so a check that compares paths alone
  // does not find it.
  fs::create_hard_link(scratch_ / "in/a.txt", scratch_ / "second-name");
  // The ways into the folder differ: a new file, a path through "in/sub/..", where sub does not
  // exist, an existing file, a hard link from outside, and a path relative to the folder the
  // program runs in.
  std::vector<std::string> outputs = {scratch_ / "in/patch.exe", scratch_ / "in/sub/../patch.exe",
                                      scratch_ / "in/old.exe", scratch_ / "second-name",
                                      "in/patch.exe"};
  LeftOutRows leftOut;
  try {
    // A folder link beside the packed folder leads back into it, so the output's path has no "in"
    // in it at all. The output is added to the list only once the link exists.
    fs::create_directory_symlink(scratch_ / "in", scratch_ / "link");
    outputs.push_back(scratch_ / "link/patch.exe");
  } catch (const fs::filesystem_error& e) {
    leftOut.Add("an output through a link to the folder", e.what());
  }
  for (const std::string& out : outputs) {
    const RunResult run =
        Run({"--stub", UPDATER_PATH, "--new", "503", "--min", "502", "-o", out, scratch_ / "in"});
    EXPECT_EQ(run.exitCode, 2) << out << ": " << run.err;
    // The message repeats the output as it was given, not in a resolved form, so a publisher finds
    // the argument again. This also holds for the relative path and for the hard link.
    EXPECT_NE(run.err.find("-o " + out + " is inside the folder"), std::string::npos)
        << out << ": " << run.err;
  }
  const std::string earlier = "an earlier patch";
  // Checked once after all the refused calls: just the two files written above may be there, with
  // their first contents. That shows both that no patch.exe was made and that nothing was written
  // through the existing names or the hard link.
  EXPECT_EQ(FilesBelow(scratch_ / "in"),
            (std::map<std::string, Bytes>{{"a.txt", {'a'}},
                                          {"old.exe", Bytes(earlier.begin(), earlier.end())}}))
      << "a refused output was written";
  // The counterpart of the refusals: the same folder with an output next to it is packed. A check
  // that refused too much, such as each path sharing the parent folder, would fail here.
  EXPECT_EQ(Run(Arguments(scratch_ / "in")).exitCode, 0) << "beside the folder is fine";
  if (!leftOut.Report().empty()) GTEST_SKIP() << "rows left out: " << leftOut.Report();
}

}  // namespace

namespace {

// The lines of mkpatch's output that start with `how` and a tab ("delta", "whole", "unchanged",
// "fallback", "remove"), without their line ends (CR LF on Windows).
std::vector<std::string> ReportLines(const std::string& out, const std::string& how) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Walks from line to line. For "delta\tA\r\nwhole\tB" the first line ends at 8 and loses its CR,
  // and the next starts at 9. The second has no line end, so end becomes the size, 16, and at
  // becomes 17, which ends the loop. Empty output gives an empty list.
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    // The tab belongs to the comparison: it keeps out a line whose first word merely begins with
    // `how`. The closing summary, which begins with a number, is left out as well.
    if (line.starts_with(how + "\t")) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The paths of the report lines that start with `how`.
std::vector<std::string> ReportedAs(const std::string& out, const std::string& how) {
  std::vector<std::string> paths;
  for (const std::string& line : ReportLines(out, how)) {
    // The path lies between the first tab and the second. In "remove\tDocs/old.txt\t(in 501, 502)"
    // from is 7 and the next tab is at 19, which gives 12 characters. Without a second tab the
    // count becomes very large and substr stops at the line's end. A file with three deltas has
    // three lines, so its path is listed three times.
    const std::size_t from = how.size() + 1;
    paths.push_back(line.substr(from, line.find('\t', from) - from));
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
  // The links point inside and outside the folder, to files and to folders. The target "Data" of
  // the last row is relative, so it is resolved from the folder the link lies in, new/, and leads
  // to new/Data.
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
      // remove_all deletes a link itself and does not follow it, so outside/ keeps its file for
      // the rows that come after.
      fs::remove_all(scratch_ / "new");
      WriteWholeFile(scratch_ / "new/Data/a.dat", SampleBytes(5000, 3));
      try {
        // Windows has two kinds of links, one for files and one for folders, and needs the right
        // one here. On POSIX systems both calls do the same.
        if (row.folder) {
          fs::create_directory_symlink(row.target, scratch_ / ("new/" + row.link));
        } else {
          fs::create_symlink(row.target, scratch_ / ("new/" + row.link));
        }
      } catch (const fs::filesystem_error& e) {
        leftOut.Add(row.name, e.what());
        // Leaves the inner loop: the link would fail in the same way with --from, and a second Add
        // would list the row twice in the report.
        break;
      }
      std::vector<std::string> arguments = Arguments(scratch_ / "new");
      if (from) arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});
      fs::remove(scratch_ / "patch");

      const RunResult run = Run(arguments);
      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      // The target is expected as it was written into the link, so the relative one appears as
      // plain "Data". The division binds tighter than the plus signs, so the scratch path is put
      // together before the text around it.
      EXPECT_NE(run.err.find("cannot pack " + scratch_ / ("new/" + row.link) +
                             ": it is a link (to " + row.target.string() + ")"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(fs::exists(scratch_ / "patch"));
    }
  }
  if (!leftOut.Report().empty()) GTEST_SKIP() << "rows left out: " << leftOut.Report();
}

// The older releases are read while the patch is written: an output inside one of them (or
// another name of one of its files) would overwrite a base before the delta against it is made.
// Every folder given to --from is checked, the previous release's alone or among others.
TEST_F(Mkpatch, FromRefusesAnOutputInsideThePreviousRelease) {
  const std::string readme = "the old readme";
  WriteWholeFile(scratch_ / "old/readme.txt", readme);
  WriteWholeFile(scratch_ / "old/Data/a.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "older/Data/a.dat", SampleBytes(5000, 3));
  WriteWholeFile(scratch_ / "new/readme.txt", "the new readme");
  WriteWholeFile(scratch_ / "new/Data/a.dat", SampleBytes(5000, 2));
  fs::create_hard_link(scratch_ / "old/Data/a.dat", scratch_ / "second-name");
  // Taken after the hard link is made and before the first call, so a difference found later comes
  // from mkpatch and not from the preparation.
  const Snapshot before = TakeSnapshot(scratch_ / "old");
  const std::string outputs[] = {scratch_ / "old/readme.txt", scratch_ / "old/new-patch.exe",
                                 scratch_ / "old/Data/../x.exe", scratch_ / "second-name"};
  // The second form gives the older release first and the one the outputs lie in second, so a
  // check of just the first folder would miss it. Each form brings its own --min, which is why the
  // common arguments below have none.
  const std::vector<std::string> froms[] = {
      {"--from", scratch_ / "old", "--min", "502"},
      {"--from", "501=" + scratch_ / "older", "--from", "502=" + scratch_ / "old", "--min", "501"},
  };
  for (const std::vector<std::string>& from : froms) {
    for (const std::string& out : outputs) {
      std::vector<std::string> arguments = {"--stub", UPDATER_PATH, "--new",         "503",
                                            "-o",     out,          scratch_ / "new"};
      arguments.insert(arguments.begin(), from.begin(), from.end());
      const RunResult run = Run(arguments);
      EXPECT_EQ(run.exitCode, 2) << out << ": " << run.err;
      EXPECT_NE(run.err.find("-o " + out + " is inside the folder " + scratch_ / "old" +
                             " given to --from"),
                std::string::npos)
          << out << ": " << run.err;
      // Compared after each call and not once at the end, so a failure names the output that
      // caused it. The bases must be untouched even though some of these outputs are existing
      // files of the release.
      EXPECT_EQ(Differences(before, TakeSnapshot(scratch_ / "old")), std::vector<std::string>{})
          << out << ": the previous release was written";
    }
  }
}

TEST_F(Mkpatch, FromLeavesOutUnchangedFilesPacksNewOnesWholeAndChangedOnesAsDeltas) {
  const Bytes big = SampleBytes(400'000, 1);
  Bytes changed = big;
  // Changes 8 bytes of 400,000: those at 1000, 51,000 and so on up to 351,000. XOR with a value
  // other than zero changes the byte in each case, so no step can leave the file as it was.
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

  package::PatchPackage package(platform::SystemFileSystem(), scratch_ / "patch");
  ASSERT_EQ(package.LoadDirectory(scratch_ / "patch"), package::kResultLoaded);
  EXPECT_EQ(package.footer().magic, package::kDeltaPackageMagic);
  // Two entries and not three: same.txt is reported as unchanged but not packed. This must stop
  // the test on failure, because entries 0 and 1 are read next; they are big.dat and fresh.dat, in
  // sorted order.
  ASSERT_EQ(package.entries().size(), 2u);
  EXPECT_TRUE(package.entries()[0].delta.IsDelta());
  EXPECT_EQ(package.entries()[0].delta.baseSize, big.size());
  EXPECT_LT(package.entries()[0].packedSize, 2000u) << "a few changed bytes make a small delta";
  EXPECT_FALSE(package.entries()[1].delta.IsDelta());

  // The same trees with deltas capped below the changed file's size: it goes in whole.
  arguments.insert(arguments.begin(), {"--delta-max", "0"});
  run = Run(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReportedAs(run.out, "delta").empty()) << run.out;
  ASSERT_EQ(package.LoadDirectory(scratch_ / "patch"), package::kResultLoaded);
  EXPECT_EQ(package.footer().magic, package_format::kPackageMagic)
      << "no delta entry, no delta table";
}

// How many files are prepared at once, on how many threads and within what memory, changes
// nothing that is written: the same trees packed on one thread, on six, and on six with a memory
// budget that lets one file be prepared at a time make the same package, byte for byte.
TEST_F(Mkpatch, FilesPreparedSideBySideOrOneAtATimeMakeTheSameBytes) {
  // Eight files that differ in size, from 150,000 to 157,000 bytes, and in where they were
  // changed: f0 from byte 0, f5 from byte 2500. Preparing them takes different time, so with
  // several threads they need not finish in the order in which they must be written.
  std::vector<mkpatch::PackFile> files;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "Data/f" + std::to_string(i) + ".dat";
    const Bytes old = SampleBytes(150'000 + 1000 * i, i + 1);
    Bytes changed = old;
    for (std::size_t at = 500 * i; at < changed.size(); at += 40'000)
      changed[at] ^= 0x5A;
    WriteWholeFile(scratch_ / ("old/" + name), old);
    // One file is another altogether, one is the same (left out).
    WriteWholeFile(scratch_ / ("new/" + name), i == 6   ? SampleBytes(5000, 40)
                                               : i == 7 ? old
                                                        : changed);
    files.push_back({name, scratch_ / ("new/" + name), name});
  }
  WriteWholeFile(scratch_ / "new/Data/fresh.dat", SampleBytes(70'000, 50));
  files.push_back({"Data/fresh.dat", scratch_ / "new/Data/fresh.dat", "Data/fresh.dat"});

  // Packs the same list once and returns the whole file. The output's name holds the threads and
  // the budget, so the three calls do not share a file. The checks inside are EXPECT and not
  // ASSERT, since a fatal assertion needs a function that returns nothing.
  const auto pack = [&](int threads, uint64_t budget) {
    mkpatch::DeltaOptions options;
    options.releases = {{502, scratch_ / "old"}};
    options.threads = threads;
    options.memoryBudget = budget;
    const std::string out =
        scratch_ / ("patch-" + std::to_string(threads) + "-" + std::to_string(budget));
    // The four bytes stand in front of the package as a stub would. The writer goes on from the
    // file's position, so the seek to the end is needed to keep them.
    WriteWholeFile(out, "stub");
    platform::File file;
    EXPECT_TRUE(file.Open(out, platform::open_flags::modeWrite));
    file.Seek(0, platform::SeekFrom::end);
    package::PackageWriter writer(file);
    std::ostringstream report, progress;
    const mkpatch::PackTotals totals =
        mkpatch::PackAgainstReleases(writer, files, {}, options, report, progress, false);
    // Of nine files, f0 to f5 are changed and give six deltas. The seventh is f6: it has new
    // content, but an older version to make a delta from. f7 is unchanged and fresh.dat has no
    // older version, so neither counts.
    EXPECT_EQ(totals.delta, 7u) << report.str();
    writer.Finish(503, 502);
    // Closed before the file is read back by name, so that the bytes compared are those of a
    // finished package.
    file.Close();
    return ReadWholeFile(out);
  };
  // The result on one thread, with a budget of 8 GiB, is the reference for the two others. If it
  // were wrong in itself, the comparison would not show it; the other tests check the contents.
  const Bytes alone = pack(1, uint64_t{8} << 30);
  EXPECT_EQ(pack(6, uint64_t{8} << 30), alone) << "side by side";
  // A budget of one byte is smaller than any share a file here needs, and a share above the budget
  // is granted only while nothing else is held. The six threads therefore take turns.
  EXPECT_EQ(pack(6, 1), alone) << "one file at a time, for the budget";
}

// Delta entries need an updater that can apply them, and mkpatch tells this from a marker in the
// stub. The refusal must come before the output is made: the exit code is 1, since the call is
// right and the stub is what does not fit.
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
  // The same trees with the real updater must pass. This shows that the first call failed because
  // of the stub and not because of the trees.
  arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});
  run = Run(arguments);
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// With --from, unchanged files are left out, and here that leaves nothing to write. An empty
// package is refused instead of made; the same folder without --from would be packed whole.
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

// Releases 500, 501 and 502 of a game and the new release 503, laid out below a scratch folder
// as r500/, r501/, r502/ and r503/:
//   Data/big.dat      changed in every release: three older versions, three deltas
//   Data/half.dat     one older version in 500 and 501, already the new one in 502
//   Data/late.dat     not in 500, one older version in 501 and 502
//   same.txt          the same everywhere
//   Data/gone.dat     only in 500, removed from the archive
//   Docs/old.txt      in 501 and 502, a plain file removed
struct ReleaseTrees {
  // Makes another version of the same size by changing one byte in every 40,000. For seed 1 and
  // 200,000 bytes these are 1007, 41,007, 81,007, 121,007 and 161,007, each XORed with 0x41; seed
  // 2 starts at 1014 and uses 0x42. Versions of different seeds thus differ from each other and
  // not just from the original. The bytes are taken by value, so the caller's copy stays as it is.
  static Bytes Edited(Bytes bytes, uint32_t seed) {
    for (std::size_t at = 1000 + seed * 7; at < bytes.size(); at += 40'000)
      bytes[at] ^= static_cast<uint8_t>(0x40 + seed);
    return bytes;
  }

  // Fills the three maps first and then writes the folders from them. The entry for 503 must be
  // set before the older ones, which are edited from it: big[503] on a map without it would insert
  // an empty file, and all versions would be empty.
  explicit ReleaseTrees(const ScratchFolder& scratch) : scratch_(scratch) {
    big[503] = SampleBytes(200'000, 1);
    for (uint32_t v : {500u, 501u, 502u})
      big[v] = Edited(big[503], v - 499);
    half[503] = SampleBytes(150'000, 2);
    // Releases 500 and 501 get equal bytes on purpose, so that one delta has to serve both. With
    // 502 already new, this file needs a delta, a release without one, and a report line that
    // names both.
    half[500] = half[501] = Edited(half[503], 1);
    half[502] = half[503];
    late[503] = SampleBytes(120'000, 3);
    late[501] = late[502] = Edited(late[503], 2);
    for (uint32_t v : {500u, 501u, 502u, 503u}) {
      Write(v, "Data/big.dat", big[v]);
      Write(v, "Data/half.dat", half[v]);
      if (v != 500) Write(v, "Data/late.dat", late[v]);
      Write(v, "same.txt", SampleBytes(1000, 5));
    }
    Write(500, "Data/gone.dat", SampleBytes(900, 6));
    // The two releases hold different contents under this name. A removal goes by name, so both
    // must still end up in a single removal that lists 501 and 502.
    Write(501, "Docs/old.txt", SampleBytes(800, 7));
    Write(502, "Docs/old.txt", SampleBytes(800, 8));
  }
  void Write(uint32_t version, const std::string& path, const Bytes& bytes) const {
    WriteWholeFile(Folder(version) + "/" + path, bytes);
  }
  std::string Folder(uint32_t version) const { return scratch_ / ("r" + std::to_string(version)); }
  // --from for each of `versions`, 502 without "VERSION=".
  std::vector<std::string> From(const std::vector<uint32_t>& versions) const {
    std::vector<std::string> arguments;
    for (uint32_t v : versions) {
      arguments.push_back("--from");
      arguments.push_back(v == 502 ? Folder(v) : std::to_string(v) + "=" + Folder(v));
    }
    return arguments;
  }

  // Kept beside the files on disk, so that the tests can compare the sizes and hashes in a package
  // with the bytes of each version without reading the folders again.
  std::map<uint32_t, Bytes> big, half, late;

 private:
  // A reference and not a copy: the scratch folder must live longer than this object. In the tests
  // it is a member of the fixture and the trees are a local variable, so the trees go first.
  const ScratchFolder& scratch_;
};

// The record a package holds for one entry, as the test expects it.
struct ExpectedRecord {
  // The pointers below own nothing; they point at bytes of the trees, which must outlive the list.
  // A null pointer means that this part is not checked. A fallback row is the exception and must
  // have a result, since its stream is unpacked and compared with it.
  std::string path;
  package::EntryMethod method;
  const Bytes* base = nullptr;    // a delta's
  const Bytes* result = nullptr;  // a delta's or a fallback's file
};

void ExpectRecords(const Bytes& patch, const std::vector<ExpectedRecord>& expected) {
  const package_testing::PackageTail tail = package_testing::ReadPackageTail(patch);
  ASSERT_EQ(tail.records.size(), expected.size());
  // There must be one method for each record, so this helper suits only packages with a delta
  // table. A fatal assertion returns from the helper and not from the test; the ones on the sizes
  // come first because the loop indexes both lists.
  ASSERT_EQ(tail.methods.size(), expected.size()) << "a delta table";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ExpectedRecord& want = expected[i];
    const package::DirectoryRecord& record = tail.records[i];
    const package::DeltaRecord& method = tail.methods[i];
    SCOPED_TRACE("record " + std::to_string(i) + ", " + want.path);
    EXPECT_EQ(record.path, want.path);
    EXPECT_EQ(method.method, want.method);
    EXPECT_TRUE(package::IsWellFormed(method, record.unpackedSize, true, record.packedSize,
                                      record.dataOffset));
    if (want.result) {
      EXPECT_EQ(record.unpackedSize, want.result->size());
      EXPECT_EQ(method.resultHash, package::Sha256::Of(want.result->data(), want.result->size()));
    }
    if (want.base) {
      EXPECT_EQ(method.baseSize, want.base->size());
      EXPECT_EQ(method.baseHash, package::Sha256::Of(want.base->data(), want.base->size()));
    }
    if (want.method == package::EntryMethod::fallback) {
      // The buffer is exactly as large as the expected file. A stream that unpacks to more makes
      // uncompress return an error, since it has no room; for one that unpacks to less, the rest
      // of the buffer stays zero and is compared too.
      Bytes inflated(want.result->size());
      uLongf size = static_cast<uLongf>(inflated.size());
      ASSERT_EQ(
          uncompress(inflated.data(), &size, patch.data() + record.dataOffset, record.packedSize),
          Z_OK);
      EXPECT_EQ(inflated, *want.result) << "the fallback is the whole new file";
    }
  }
}

TEST_F(Mkpatch, SeveralReleasesGiveEachFileItsAlternativesAndRemoveWhatIsGone) {
  const ReleaseTrees trees(scratch_);
  const auto delta = package::EntryMethod::zstdDelta, whole = package::EntryMethod::whole,
             removal = package::EntryMethod::removal, fallback = package::EntryMethod::fallback;
  for (const bool withFallback : {false, true}) {
    SCOPED_TRACE(withFallback ? "with --fallback" : "without --fallback");
    std::vector<std::string> arguments = {"--stub", UPDATER_PATH, "--new", "503",
                                          "--min",  "500",        "-o",    scratch_ / "patch"};
    // The releases are given out of order, 502 before 500 and 501. The report and the records are
    // still expected from the oldest to the newest, so the order of the arguments must not reach
    // the package.
    for (const std::string& from : trees.From({502, 500, 501}))
      arguments.push_back(from);
    if (withFallback) arguments.push_back("--fallback");
    arguments.push_back(trees.Folder(503));

    const RunResult run = Run(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> deltas = ReportLines(run.out, "delta");
    // Three for big.dat, one for each older version, and one for half.dat, whose versions in 500
    // and 501 are equal and share a delta. Must stop on failure, as the four lines are read by
    // index.
    ASSERT_EQ(deltas.size(), 4u) << run.out;
    EXPECT_TRUE(deltas[0].starts_with("delta\tData/big.dat\t200000 -> ")) << deltas[0];
    EXPECT_TRUE(deltas[0].ends_with("\t(500)")) << deltas[0];
    EXPECT_TRUE(deltas[1].ends_with("\t(501)")) << deltas[1];
    EXPECT_TRUE(deltas[2].ends_with("\t(502)")) << deltas[2];
    EXPECT_TRUE(deltas[3].starts_with("delta\tData/half.dat\t150000 -> ")) << deltas[3];
    EXPECT_TRUE(deltas[3].ends_with("\t(500, 501; already new in 502)")) << deltas[3];
    // Release 500 has no late.dat to apply a delta to, so the whole file has to be in the patch.
    // It then serves 501 and 502 as well, and no delta is made for them.
    EXPECT_EQ(ReportedAs(run.out, "whole"), std::vector<std::string>{"Data/late.dat"});
    ASSERT_EQ(ReportLines(run.out, "whole").size(), 1u);
    EXPECT_TRUE(ReportLines(run.out, "whole")[0].starts_with("whole\tData/late.dat\t120000 -> "));
    EXPECT_TRUE(ReportLines(run.out, "whole")[0].ends_with("\t(not in 500)")) << run.out;
    EXPECT_EQ(ReportedAs(run.out, "unchanged"), std::vector<std::string>{"same.txt"});
    EXPECT_EQ(ReportLines(run.out, "remove"),
              (std::vector<std::string>{"remove\tData/gone.dat\t(in 500)",
                                        "remove\tDocs/old.txt\t(in 501, 502)"}));
    // A fallback is made only for files that went in as deltas. late.dat is whole already and
    // same.txt is not packed, so neither gets one.
    EXPECT_EQ(ReportedAs(run.out, "fallback"),
              withFallback ? (std::vector<std::string>{"Data/big.dat", "Data/half.dat"})
                           : std::vector<std::string>{});
    EXPECT_NE(run.out.find(withFallback ? "4 delta, 2 fallback, 1 whole, 1 unchanged, 2 removed;"
                                        : "4 delta, 0 fallback, 1 whole, 1 unchanged, 2 removed;"),
              std::string::npos)
        << run.out;

    const Bytes patch = ReadWholeFile(scratch_ / "patch");
    const package::PackageFooter footer = package_testing::ReadPackageTail(patch).footer;
    EXPECT_EQ(footer.magic, package::kReleasePackageMagic);
    EXPECT_EQ(footer.newVersion, 503u);
    EXPECT_EQ(footer.minVersion, 500u);
    const Bytes& big = trees.big.at(503);
    const Bytes& half = trees.half.at(503);
    // The records come in file order, and for one file the deltas stand by release with the
    // fallback behind them. The removals follow after all files: Data/gone.dat stands behind
    // Data/late.dat although it sorts before it. The list has nine records, or seven without the
    // two fallbacks.
    std::vector<ExpectedRecord> expected = {
        {"Data/big.dat", delta, &trees.big.at(500), &big},
        {"Data/big.dat", delta, &trees.big.at(501), &big},
        {"Data/big.dat", delta, &trees.big.at(502), &big},
        {"Data/big.dat", fallback, nullptr, &big},
        {"Data/half.dat", delta, &trees.half.at(500), &half},
        {"Data/half.dat", fallback, nullptr, &half},
        {"Data/late.dat", whole},
        {"Data/gone.dat", removal},
        {"Docs/old.txt", removal},
    };
    if (!withFallback) {
      std::erase_if(expected, [](const ExpectedRecord& r) { return r.method == fallback; });
    }
    ExpectRecords(patch, expected);
  }
}

// Windows and the archive find a name in any letter case: a file the new release spells
// otherwise is the same file, which the update writes and does not remove.
TEST_F(Mkpatch, FromKeepsAFileRenamedOnlyInLetterCase) {
  WriteWholeFile(scratch_ / "probe/a", "a");
  // The file written as "a" is looked up as "A". If it is found, letter case is not kept apart,
  // old/docs and old/Docs would be one folder, and the trees below could not be built as meant.
  if (fs::exists(scratch_ / "probe/A")) {
    GTEST_SKIP() << "this file system does not keep data/x and Data/X apart";
  }
  WriteWholeFile(scratch_ / "old/data/renamed.dat", SampleBytes(3000, 1));
  WriteWholeFile(scratch_ / "old/docs/case.txt", SampleBytes(2000, 2));
  WriteWholeFile(scratch_ / "old/Docs/gone.txt", SampleBytes(1000, 3));
  // The same size and seed as the old file, so the content is equal and just the spelling differs.
  // It is still expected as "whole" and not "unchanged", so that the update writes the file under
  // its new spelling.
  WriteWholeFile(scratch_ / "new/Data/Renamed.dat", SampleBytes(3000, 1));
  WriteWholeFile(scratch_ / "new/Docs/Case.txt", SampleBytes(2000, 2));
  std::vector<std::string> arguments = Arguments(scratch_ / "new");
  arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});

  const RunResult run = Run(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReportedAs(run.out, "whole"),
            (std::vector<std::string>{"Data/Renamed.dat", "Docs/Case.txt"}));
  EXPECT_EQ(ReportLines(run.out, "remove"),
            std::vector<std::string>{"remove\tDocs/gone.txt\t(in 502)"});
  // None of these entries is a delta, yet ExpectRecords finds a delta table: the removal makes
  // this a release package, which carries a method for each record.
  ExpectRecords(ReadWholeFile(scratch_ / "patch"),
                {{"Data/Renamed.dat", package::EntryMethod::whole},
                 {"Docs/Case.txt", package::EntryMethod::whole},
                 {"Docs/gone.txt", package::EntryMethod::removal}});
}

// One plain --from without a removal is the package mkpatch always made: "KCAD" with deltas,
// "KCAP" without. "KCAR" only where the package needs it.
TEST_F(Mkpatch, ReleasePackageOnlyWhereOneIsNeeded) {
  const Bytes file = SampleBytes(200'000, 1);
  const Bytes older = ReleaseTrees::Edited(file, 1), oldest = ReleaseTrees::Edited(file, 2);
  struct Row {
    const char* name;
    std::map<std::string, Bytes> r501, r502;  // empty r501: not given
    std::vector<std::string> extra;
    uint32_t magic;
  } rows[] = {
      {"one release, a file changed", {}, {{"Data/a.dat", older}}, {}, package::kDeltaPackageMagic},
      {"one release, a new file", {}, {{"Data/a.dat", file}}, {}, package_format::kPackageMagic},
      {"two releases, one older version",
       {{"Data/a.dat", older}},
       {{"Data/a.dat", older}},
       {},
       package::kDeltaPackageMagic},
      {"two releases, two older versions",
       {{"Data/a.dat", oldest}},
       {{"Data/a.dat", older}},
       {},
       package::kReleasePackageMagic},
      {"two releases, one already new",
       {{"Data/a.dat", older}},
       {{"Data/a.dat", file}, {"Data/b.dat", older}},
       {},
       package::kReleasePackageMagic},
      {"one release with --fallback",
       {},
       {{"Data/a.dat", older}},
       {"--fallback"},
       package::kReleasePackageMagic},
      {"--fallback, nothing as delta",
       {},
       {{"Data/a.dat", older}},
       {"--fallback", "--delta-max", "0"},
       package_format::kPackageMagic},
      {"one release, a file removed",
       {},
       {{"Data/a.dat", older}, {"Docs/old.txt", older}},
       {},
       package::kReleasePackageMagic},
  };
  // The folders of the earlier row must go, since a file left in r501 or r502 would change what
  // counts as new, changed or removed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(scratch_ / "r501");
    fs::remove_all(scratch_ / "r502");
    fs::remove_all(scratch_ / "new");
    WriteWholeFile(scratch_ / "new/Data/a.dat", file);
    // Missing from the older releases in all rows but one, so there is a file to pack whole even
    // where a.dat is unchanged. Without it, the row "a new file" would end with nothing to patch.
    WriteWholeFile(scratch_ / "new/Data/b.dat", older);
    for (const auto& [path, bytes] : row.r501)
      WriteWholeFile(scratch_ / ("r501/" + path), bytes);
    for (const auto& [path, bytes] : row.r502)
      WriteWholeFile(scratch_ / ("r502/" + path), bytes);
    std::vector<std::string> arguments = {"--stub", UPDATER_PATH,
                                          "--new",  "503",
                                          "--min",  row.r501.empty() ? "502" : "501",
                                          "-o",     scratch_ / "patch",
                                          "--from", scratch_ / "r502"};
    if (!row.r501.empty())
      arguments.insert(arguments.end(), {"--from", "501=" + scratch_ / "r501"});
    arguments.insert(arguments.end(), row.extra.begin(), row.extra.end());
    arguments.push_back(scratch_ / "new");

    const RunResult run = Run(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes patch = ReadWholeFile(scratch_ / "patch");
    // Reads the mark from its fixed distance to the end of the file, without the package reader,
    // so it works for all three kinds, including the release packages that the block below leaves
    // out.
    EXPECT_EQ(package_testing::GetLE32(patch, patch.size() - package_testing::kMagicFromEnd),
              row.magic)
        << run.out;
    if (row.magic != package::kReleasePackageMagic) {
      package::PatchPackage package(platform::SystemFileSystem(), scratch_ / "patch");
      EXPECT_EQ(package.LoadDirectory(scratch_ / "patch"), package::kResultLoaded)
          << "a package this patcher reads";
    }
  }
}

// The range is a promise: every version in it is served, by the releases given or by fallbacks;
// and every --from names one release of the range once. Refused before anything is written.
TEST_F(Mkpatch, FromRefusesARangeItCannotServeAndReleasesGivenWrong) {
  WriteWholeFile(scratch_ / "old/a.dat", SampleBytes(5000, 1));
  WriteWholeFile(scratch_ / "older/a.dat", SampleBytes(5000, 2));
  WriteWholeFile(scratch_ / "new/a.dat", SampleBytes(5000, 3));
  WriteWholeFile(scratch_ / "new/Docs/b.txt", "b");
  const std::string old = scratch_ / "old", older = scratch_ / "older";
  // Sets --min and the --from options for each row and leaves --new at 503, so the versions to be
  // served run from min to 502. The folder comes last, behind the options.
  const auto call = [&](const std::string& min, const std::vector<std::string>& from) {
    std::vector<std::string> arguments = {"--stub", UPDATER_PATH, "--new", "503",
                                          "--min",  min,          "-o",    scratch_ / "patch"};
    arguments.insert(arguments.end(), from.begin(), from.end());
    arguments.push_back(scratch_ / "new");
    return arguments;
  };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;  // empty: accepted
  };
  // A plain --from is release 502 in these rows. With --min 499 and releases 501 and 502, the
  // versions 499 and 500 are left unserved, and a run of many is shortened to "0 to 501". A gap
  // between two given releases is refused like one at the edge, and --fallback closes it, as the
  // accepted row shows. The exit code is 2 throughout, since the call is at fault and not a file.
  const Case cases[] = {
      {"--min below the one release given", call("500", {"--from", old}),
       "--min 500 and --new 503 promise versions 500 to 502, but only 502 was given with --from: "
       "500 and 501 cannot be served; give them with --from VERSION=DIR, narrow the range, or add "
       "--fallback"},
      {"--min below the lowest of two releases",
       call("499", {"--from", "501=" + older, "--from", old}),
       "promise versions 499 to 502, but only 501 and 502 were given with --from: 499 and 500 "
       "cannot be served; give them"},
      {"--min far below", call("0", {"--from", old}), ": 0 to 501 cannot be served"},
      {"a release between two given left out",
       call("500", {"--from", "500=" + older, "--from", old}),
       "but only 500 and 502 were given with --from: 501 cannot be served; give it"},
      {"the newest release left out", call("501", {"--from", "501=" + older}),
       "but only 501 was given with --from: 502 cannot be served; give it"},
      {"one folder for two releases", call("501", {"--from", "501=" + old, "--from", old}),
       "--from gives one folder, " + old + ", for both 501 and 502: give each release its own"},
      {"the new release's own folder", call("502", {"--from", scratch_ / "new"}),
       "the folder " + scratch_ / "new" + " given to --from for 502 is the new release's own"},
      {"a release folder inside the new release", call("502", {"--from", scratch_ / "new/Docs"}),
       "the folder " + scratch_ / "new/Docs" +
           " given to --from for 502 and the new release's folder " + scratch_ / "new" +
           " lie one inside the other"},
      {"--min below with --fallback", call("500", {"--from", old, "--fallback"}), ""},
      {"a release as new as the patch", call("502", {"--from", "503=" + older}),
       "--from gives release 503 (" + older +
           "), outside what this patch updates: version 502 (--min to --new less one)"},
      {"a release below --min", call("501", {"--from", "500=" + older, "--from", old}),
       "--from gives release 500 (" + older +
           "), outside what this patch updates: versions 501 to 502"},
      {"one release twice, once as a plain --from",
       call("502", {"--from", "502=" + older, "--from", old}),
       "--from gives release 502 twice (" + older + " and " + old + ";"},
      {"two plain --from", call("502", {"--from", old, "--from", older}),
       "--from gives release 502 twice (" + old + " and " + older + ";"},
      {"a version too large", call("502", {"--from", "2147483648=" + old}),
       "--from 2147483648=" + old + ": a release's version is a whole number from 0 to 2147483647"},
      {"no folder behind the version", call("502", {"--from", "502="}),
       "--from 502= names no folder for release 502"},
      {"no whole number in front of '=': all of it is the folder",
       call("502", {"--from", "5x2=" + old}),
       "the folder 5x2=" + old + " given to --from does not exist"},
      {"--fallback without --from", call("502", {"--fallback"}),
       "--level, --delta-max, --threads and --fallback apply to deltas: give --from too"},
      {"--fallback twice", call("500", {"--from", old, "--fallback", "--fallback"}),
       "--fallback is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(scratch_ / "patch");
    const RunResult run = Run(c.arguments);
    // An empty message marks a row that must succeed. It has to be handled before the search
    // below, because an empty text is found in any output.
    if (c.message.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "patch"));
  }
}

// A stub built before release packages applies "KCAD" packages only: what may need more is
// refused before anything is written, with the reason.
TEST_F(Mkpatch, FromRefusesAStubThatCannotApplyReleasePackages) {
  // The marker lies in the middle of 100,000 filler bytes, so it has to be found inside the image
  // and not at its start or end.
  std::string image(50'000, 'x');
  image += package::kDeltaStubMarker;  // applies deltas, and nothing later
  image += std::string(50'000, 'y');
  WriteWholeFile(scratch_ / "delta-stub", image);
  // Checked first and fatally: if the real updater lost its marker, the last row would fail with a
  // message about an old stub, which hides the cause.
  ASSERT_TRUE(mkpatch::StubAppliesReleasePackages(UPDATER_PATH)) << "the marker was dropped";
  const ReleaseTrees trees(scratch_);
  const auto call = [&](const std::string& stub, std::vector<std::string> from,
                        const std::string& newFolder, const std::string& min = "502") {
    std::vector<std::string> arguments = {
        "--stub", stub, "--new", "503", "--min", min, "-o", scratch_ / "patch", newFolder};
    arguments.insert(arguments.begin(), from.begin(), from.end());
    return arguments;
  };
  // Release 503 with the file it removed since 501 and 502 kept.
  fs::copy(trees.Folder(503), scratch_ / "r503-kept", fs::copy_options::recursive);
  // The same bytes as in release 502, so against 502 the file is unchanged and nothing is removed.
  // Data/gone.dat does not matter here, since release 500 is not given in any row.
  WriteWholeFile(scratch_ / "r503-kept/Docs/old.txt", SampleBytes(800, 8));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string why;  // empty: accepted
  };
  const std::string stub = scratch_ / "delta-stub", kept = scratch_ / "r503-kept";
  // Each refused row has one reason alone: two releases with nothing removed, --fallback with one
  // release, and a removal with one release. The reason named in the message can thus be told from
  // the others. The accepted rows show that the old stub still serves a plain delta patch and that
  // the new one takes two releases.
  const Case cases[] = {
      {"two releases", call(stub, trees.From({501, 502}), kept, "501"), "(2 releases)"},
      {"--fallback", call(stub, {"--from", trees.Folder(502), "--fallback"}, kept), "(--fallback)"},
      {"a removal", call(stub, trees.From({502}), trees.Folder(503)), "(removing Docs/old.txt)"},
      {"one release, nothing removed", call(stub, trees.From({502}), kept), ""},
      {"the updater of this source", call(UPDATER_PATH, trees.From({501, 502}), kept, "501"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(scratch_ / "patch");
    const RunResult run = Run(c.arguments);
    if (c.why.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(
        run.err.find("the stub " + stub + " was built before packages made from several releases"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.why + ": use a newer stub"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "patch"));
  }
}

// A file of an older release that the update would remove must have a name a patcher removes,
// and an older release's folder is walked whole: a link to a folder would hide its files.
TEST_F(Mkpatch, FromRefusesWhatItCannotRemove) {
  WriteWholeFile(scratch_ / "new/a.dat", SampleBytes(5000, 1));
  LeftOutRows leftOut;
  // `make` gets the path of the old release and adds what cannot be removed; some rows also write
  // the matching name into the new release. It runs inside the loop, after the folders of the
  // earlier row are gone.
  struct Row {
    const char* name;
    std::function<void(const std::string& old)> make;
    std::string message;
  } rows[] = {
      {"a staging name",
       [](const std::string& old) { WriteWholeFile(old + "/Docs/x.txt.updating", "u"); },
       "cannot remove Docs/x.txt.updating, which release 502 holds and the new release does not: "
       "the name Docs/x.txt.updating is one the updater keeps for itself"},
      {"a name Windows cannot hold",
       [](const std::string& old) { WriteWholeFile(old + "/Docs/what?.txt", "q"); },
       "cannot remove Docs/what?.txt, which release 502 holds"},
      {"a file that the new release makes a folder",
       [this](const std::string& old) {
         WriteWholeFile(old + "/Docs/notes", "a file");
         // Spelled with other letter case than Docs/notes in the old release. The clash must be
         // found as Windows compares names, where the file and the folder would need the same
         // place.
         WriteWholeFile(scratch_ / "new/docs/Notes/1.txt", "a folder now");
       },
       "cannot remove the file Docs/notes: the new release has a folder of that name "
       "(docs/Notes/1.txt)"},
      {"a folder that the new release makes a file",
       [this](const std::string& old) {
         WriteWholeFile(old + "/Docs/notes/1.txt", "in a folder");
         WriteWholeFile(scratch_ / "new/Docs/notes", "a file now");
       },
       "cannot remove Docs/notes/1.txt: the new release has a file (Docs/notes) in place of its "
       "folder"},
      {"a link to a folder",
       [this](const std::string& old) {
         // The target lies outside both releases, and its file would not be seen by a walk that
         // does not enter links. The release would then seem to hold less than it does, and b.dat
         // would not be removed.
         WriteWholeFile(scratch_ / "elsewhere/b.dat", "b");
         fs::create_directory_symlink(scratch_ / "elsewhere", old + "/Sound");
       },
       "/old/Sound: it is a link to a folder (" + scratch_ / "elsewhere" + ")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(scratch_ / "old");
    // Both spellings are cleared, because the rows above write new/docs as well as new/Docs and a
    // system that keeps letter case apart has two folders then.
    fs::remove_all(scratch_ / "new/Docs");
    fs::remove_all(scratch_ / "new/docs");
    // Differs from the new a.dat, so there is a real change to pack. Without it the call could be
    // refused for having nothing to patch, and the row would not show its own reason.
    WriteWholeFile(scratch_ / "old/a.dat", SampleBytes(5000, 2));
    try {
      row.make(scratch_ / "old");
    } catch (const std::exception& e) {
      leftOut.Add(row.name, e.what());
      // A name such as "what?.txt" cannot be made on Windows, and a link may not be allowed. The
      // next row starts with the cleaning above, so what a half-finished `make` wrote does not
      // stay.
      continue;
    }
    std::vector<std::string> arguments = Arguments(scratch_ / "new");
    arguments.insert(arguments.begin(), {"--from", scratch_ / "old"});
    fs::remove(scratch_ / "patch");
    const RunResult run = Run(arguments);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "patch"));
  }
  if (!leftOut.Report().empty()) GTEST_SKIP() << "rows left out: " << leftOut.Report();
}

}  // namespace
