// qlp as the people who ship patches use it: the built program, run in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/testing/ArchiveTestFiles.h"
#include "tools/qlp/tests/QlpTestFixture.h"

namespace {

using namespace archive_testing;
using qlp_testing::QlpRun;
using qlp_testing::QlpTest;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::SampleBytes;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;
using Entries = std::vector<archive::ArchiveIndexEntry>;
namespace fs = std::filesystem;

// Exit codes carry the contract here: 0 for help and success, 2 for a command line qlp cannot
// accept. Commands that are well formed but fail end with 1 in the tests below. File names in the
// arguments are relative to the scratch folder, which is also the program's working folder, and At
// gives the same files to the test itself.
TEST_F(QlpTest, HelpAndWrongWords) {
  const QlpRun help = Qlp({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* command : {"create", "list", "add", "extract", "check"}) {
    EXPECT_NE(help.out.find(std::string("qlp ") + command), std::string::npos) << command;
  }
  // No ARCHIVE is given, so help has to be answered before the arguments are counted.
  EXPECT_EQ(Qlp({"list", "--help"}).exitCode, 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  // Two limits apply to a version, each with its own message. 4294967296 is 2^32 and is turned
  // down as a number, while 2147483648 is 2^31, which is read as a number and then fails the range
  // 0 to 2147483647.
  const Case cases[] = {
      {"no command", {}, "no command"},
      {"unknown command", {"pack", "A"}, "unknown command 'pack'"},
      {"create without version", {"create", "A"}, "needs ARCHIVE and VERSION"},
      {"negative version", {"create", "A", "-5"}, "not a whole number"},
      {"version too large", {"create", "A", "4294967296"}, "not a whole number"},
      {"version of 2^31", {"create", "A", "2147483648"}, "from 0 to 2147483647"},
      {"add --version of 2^31", {"add", "A", "--version", "2147483648", "a=F"}, "0 to 2147483647"},
      {"add --version twice", {"add", "A", "--version", "5", "--version", "6", "a=F"}, "twice"},
      {"unknown option", {"list", "A", "--yaml"}, "--yaml"},
      {"add without files", {"add", "A"}, "NAME=FILE"},
      {"add without '='", {"add", "A", "Data/x.dat"}, "'Data/x.dat' is not NAME=FILE"},
      {"add with an empty name", {"add", "A", "=F"}, "is not NAME=FILE"},
      {"add --version without number", {"add", "A", "--version"}, "--version needs"},
      {"extract without name", {"extract", "A"}, "extract needs"},
      {"extract --all without folder", {"extract", "A", "--all"}, "--all needs"},
  };
  // A does not exist during this loop. A missing archive gives exit code 1, so the 2 expected here
  // also shows that the words are judged before the archive is opened.
  for (const Case& c : cases) {
    const QlpRun run = Qlp(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.name;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
  }
  EXPECT_FALSE(PathExists(At("A"))) << "a wrong command made a file";
  // 2147483647 is 2^31 - 1, one below the refused value in the table, so the two together pin the
  // limit from both sides.
  EXPECT_EQ(Qlp({"create", "B", "2147483647"}).exitCode, 0) << "the largest version";
}

// Follows one file through add, list, extract and check with literal offsets, so a change in the
// layout shows up as a changed number. The steps build on each other, which is why the commands
// that later lines depend on use ASSERT.
TEST_F(QlpTest, PlacementExampleHoldsThroughTheTool) {
  ASSERT_EQ(Qlp({"create", "A", "502"}).exitCode, 0);
  // The 20 byte header and the 2097152 byte index region end at 2097172 (0x200014). The 54 byte
  // Quillmarks record follows, and 2097172 + 54 = 2097226, which is also where the first added
  // file must start.
  EXPECT_EQ(ReadWholeFile(At("A")).size(), 2097226u);
  const Bytes item = SampleBytes(288658, 7);
  WriteWholeFile(At("F"), item);

  const QlpRun add = Qlp({"add", "A", "Data/Item/Item.dat=F"});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  EXPECT_NE(add.out.find("288658 bytes at 2097226"), std::string::npos) << add.out;

  const Bytes archive = ReadWholeFile(At("A"));
  EXPECT_EQ(IndexOf(archive),
            (Entries{{"Quillmarks", 0x200014, 54}, {"Data/Item/Item.dat", 2097226, 288658}}));
  // Comparing up to the end of the file also proves that nothing, such as padding, follows the
  // item.
  EXPECT_EQ(Bytes(archive.begin() + 2097226, archive.end()), item);

  const QlpRun list = Qlp({"list", "A"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The runs of spaces are part of the expectation: offsets and sizes are right-aligned, so 54 and
  // 288658 end in the same column.
  const std::size_t notice = list.out.find("   2097172         54  Quillmarks\n");
  const std::size_t added = list.out.find("   2097226     288658  Data/Item/Item.dat\n");
  ASSERT_NE(notice, std::string::npos) << list.out;
  ASSERT_NE(added, std::string::npos) << list.out;
  EXPECT_LT(notice, added);
  // indexSize counts the bytes in use, not the region reserved for the index: two records of 128
  // bytes give 256.
  for (const char* field : {"magic           0x5041434B", "createdVersion  502",
                            "version         502", "indexOffset     20", "indexSize       256"}) {
    EXPECT_NE(list.out.find(field), std::string::npos) << field << "\n" << list.out;
  }

  // The whole output is compared, spaces and line breaks included, because scripts may read it.
  // The magic appears in decimal here: 1346454347 is 0x5041434B.
  const QlpRun json = Qlp({"list", "A", "--json"});
  ASSERT_EQ(json.exitCode, 0);
  EXPECT_EQ(json.out,
            "{\"magic\": 1346454347, \"createdVersion\": 502, \"version\": 502, \"indexOffset\": "
            "20, \"indexSize\": 256,\n \"records\": [\n"
            "  {\"offset\": 2097172, \"size\": 54, \"name\": \"Quillmarks\"},\n"
            "  {\"offset\": 2097226, \"size\": 288658, \"name\": \"Data/Item/Item.dat\"}\n ]}\n");

  // The name differs from the stored one in case alone, so this covers lookup without regard to
  // case as well as an explicit OUT.
  ASSERT_EQ(Qlp({"extract", "A", "data/item/ITEM.DAT", "copy"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(At("copy")), item);
  ASSERT_EQ(Qlp({"extract", "A", "Data/Item/Item.dat"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(At("Item.dat")), item) << "OUT defaults to the file name";
  EXPECT_EQ(Qlp({"check", "A"}).exitCode, 0);
}

// After the first add, a holds 100 bytes at kData + 54 and b holds 50 at kData + 154, so the data
// ends at kData + 204. The second add names A, which replaces a despite the case. Its 300 bytes do
// not fit in the old 100, so they go to the end, and the freed space is already available to c in
// the same command.
TEST_F(QlpTest, AddReplacesFilesAndSetsTheVersionInOneCommit) {
  ASSERT_EQ(Qlp({"create", "A", "502"}).exitCode, 0);
  WriteWholeFile(At("small"), SampleBytes(100, 1));
  WriteWholeFile(At("large"), SampleBytes(300, 2));
  WriteWholeFile(At("other"), SampleBytes(50, 3));
  ASSERT_EQ(Qlp({"add", "A", "a=small", "b=other"}).exitCode, 0);
  const QlpRun grow = Qlp({"add", "A", "--version", "503", "A=large", "c=small"});
  ASSERT_EQ(grow.exitCode, 0) << grow.err;
  const Bytes archive = ReadWholeFile(At("A"));
  EXPECT_EQ(HeaderOf(archive).version, 503u);
  // Adding with --version changes the current version and leaves the one recorded at creation
  // alone.
  EXPECT_EQ(HeaderOf(archive).createdVersion, 502u);
  // a grew and moved behind b; c took the 100 bytes a left.
  EXPECT_EQ(IndexOf(archive), (Entries{{"Quillmarks", kData, 54},
                                       {"c", kData + 54, 100},
                                       {"b", kData + 154, 50},
                                       {"A", kData + 204, 300}}));
  // The index could be right while the bytes are not, so the 300 bytes from kData + 204 to kData +
  // 504 are checked too.
  EXPECT_EQ(Bytes(archive.begin() + kData + 204, archive.begin() + kData + 504),
            SampleBytes(300, 2));
}

TEST_F(QlpTest, NamesAreUtf8OnTheCommandLineAndGbkInTheArchive) {
  ASSERT_EQ(Qlp({"create", "A", "1"}).exitCode, 0);
  WriteWholeFile(At("F"), "text");
  ASSERT_EQ(Qlp({"add", "A", "Data/中文.txt=F"}).exitCode, 0);
  // Record 0 is Quillmarks, so the added file is record 1. Each of the two Chinese characters
  // takes three bytes in UTF-8 and two in GBK, hence the four escaped bytes.
  EXPECT_EQ(RecordOf(ReadWholeFile(At("A")), 1).name, "Data/\xD6\xD0\xCE\xC4.txt");
  EXPECT_NE(Qlp({"list", "A"}).out.find("Data/中文.txt"), std::string::npos);
  ASSERT_EQ(Qlp({"extract", "A", "--all", "out"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(At("out/Data/中文.txt")), Bytes({'t', 'e', 'x', 't'}));

  struct Case {
    const char* name;
    std::string word;
    const char* says;
  };
  // The long name is plain ASCII, so its 120 characters are 120 bytes, one more than the limit of
  // 119.
  const Case refused[] = {
      {"not in GBK", "Data/\xF0\x9F\x98\x80.txt=F", "GBK cannot store"},
      {"120 bytes", std::string(120, 'n') + "=F", "at most 119"},
      {"missing file", "Data/x=missing", "cannot read missing"},
  };
  const Bytes before = ReadWholeFile(At("A"));
  for (const Case& c : refused) {
    // The valid ok=F comes before the bad word, so a tool that stored files one by one would
    // already have changed the archive. The comparison after the loop catches that.
    const QlpRun run = Qlp({"add", "A", "ok=F", c.word});
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
  }
  EXPECT_EQ(ReadWholeFile(At("A")), before) << "a refused add changed the archive";
}

TEST_F(QlpTest, ExtractNeverWritesOutsideTheFolder) {
  // MakeArchive fills the data of record n with the byte n + 1, so the content tells which record
  // was written. The first file holds 1s, whereas OK/FINE.TXT, the same name in another case,
  // would have written 8s.
  WriteWholeFile(At("A"), MakeArchive({{"ok/fine.txt", kData, 3},
                                       {"../escape.txt", kData + 3, 3},
                                       {"/etc/absolute.txt", kData + 6, 3},
                                       {"a/../../up.txt", kData + 9, 3},
                                       {"C:drive.txt", kData + 12, 3},
                                       {"Data\\..\\..\\back.txt", kData + 15, 3},
                                       {"Data/NUL.txt", kData + 18, 3},
                                       {"OK/FINE.TXT", kData + 21, 3},
                                       {"folder/", kData + 24, 3}}));
  // The target is two levels deep so that a name climbing out of it would still land inside the
  // scratch folder, where the test can look for it. From deep/out, ../escape.txt would become
  // deep/escape.txt.
  const QlpRun run = Qlp({"extract", "A", "--all", "deep/out"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(ReadWholeFile(At("deep/out/ok/fine.txt")), Bytes(3, 1)) << "the first record counts";
  for (const char* name : {"../escape.txt", "/etc/absolute.txt", "a/../../up.txt", "C:drive.txt",
                           "Data\\..\\..\\back.txt", "Data/NUL.txt", "folder/"}) {
    EXPECT_NE(run.err.find(std::string("refused ") + name), std::string::npos) << name;
  }
  for (const char* outside : {"deep/escape.txt", "escape.txt", "up.txt", "deep/up.txt", "back.txt",
                              "deep/back.txt", "deep/out/Data/NUL.txt"}) {
    EXPECT_FALSE(PathExists(At(outside))) << outside;
  }
  EXPECT_FALSE(PathExists("/etc/absolute.txt"));

  // One file without OUT lands in the working folder under its file name alone.
  ASSERT_EQ(Qlp({"extract", "A", "../escape.txt"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(At("escape.txt")), Bytes(3, 2));
  // Nothing follows the last slash, so there is no file name to use as a default and the user has
  // to supply OUT.
  const QlpRun noName = Qlp({"extract", "A", "folder/"});
  EXPECT_EQ(noName.exitCode, 1);
  EXPECT_NE(noName.err.find("give OUT"), std::string::npos) << noName.err;
}

// Links planted in the folder would lead the writes elsewhere: each one in the way is refused by
// name, the rest is extracted, and nothing outside the folder changes.
TEST_F(QlpTest, ExtractAllNeverWritesThroughALink) {
  WriteWholeFile(At("A"), MakeArchive({{"Linked/x.txt", kData, 3},
                                       {"Data/deep/y.txt", kData + 3, 3},
                                       {"file.txt", kData + 6, 3},
                                       {"dangling.txt", kData + 9, 3},
                                       {"ok/z.txt", kData + 12, 3},
                                       {"hard.txt", kData + 15, 3}}));
  WriteWholeFile(At("outside/target.txt"), "keep");
  WriteWholeFile(At("elsewhere/hard.txt"), "mine");
  // The real folders must exist before the links are made in them. Data stays a real folder with a
  // link below it, so checking just the first part of a path would not be enough.
  fs::create_directories(At("out/Data"));
  try {
    fs::create_directory_symlink(At("outside"), At("out/Linked"));
    fs::create_directory_symlink(At("outside"), At("out/Data/deep"));
    fs::create_symlink(At("outside/target.txt"), At("out/file.txt"));
    // The target does not exist, so a test that follows the link would report nothing there, and a
    // plain write would create the file outside.
    fs::create_symlink(At("outside/created.txt"), At("out/dangling.txt"));
    // A hard link cannot be told from an ordinary file by its type, so it is not refused. The old
    // name has to be replaced rather than written into, which would change elsewhere/hard.txt as
    // well.
    fs::create_hard_link(At("elsewhere/hard.txt"), At("out/hard.txt"));
  } catch (const fs::filesystem_error& e) {
    // Some systems need special rights to make links. Skipping ends the test here, including the
    // plain extraction at its end.
    GTEST_SKIP() << "this system makes no links here: " << e.what();
  }

  const QlpRun run = Qlp({"extract", "A", "--all", "out"});
  EXPECT_EQ(run.exitCode, 1);
  for (const char* refusal : {"refused Linked/x.txt: out/Linked is a link",
                              "refused Data/deep/y.txt: out/Data/deep is a link",
                              "refused file.txt: out/file.txt is a link",
                              "refused dangling.txt: out/dangling.txt is a link"}) {
    EXPECT_NE(run.err.find(refusal), std::string::npos) << refusal << "\n" << run.err;
  }
  // The map must match exactly, so this covers the unchanged target.txt and also the absence of
  // x.txt, y.txt and created.txt.
  EXPECT_EQ(testing_support::FilesBelow(At("outside")),
            (std::map<std::string, Bytes>{{"target.txt", {'k', 'e', 'e', 'p'}}}));
  EXPECT_EQ(ReadWholeFile(At("elsewhere/hard.txt")), Bytes({'m', 'i', 'n', 'e'}))
      << "written through a second name of a file outside";
  EXPECT_EQ(ReadWholeFile(At("out/hard.txt")), Bytes(3, 6));
  EXPECT_EQ(ReadWholeFile(At("out/ok/z.txt")), Bytes(3, 5));
  // Refused links are left in place, not swapped for plain files.
  EXPECT_TRUE(fs::is_symlink(At("out/file.txt")) && fs::is_symlink(At("out/Linked")));

  // Plain files from an earlier extraction are replaced.
  ASSERT_EQ(Qlp({"extract", "A", "--all", "again"}).exitCode, 0);
  WriteWholeFile(At("again/ok/z.txt"), "changed");
  ASSERT_EQ(Qlp({"extract", "A", "--all", "again"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(At("again/ok/z.txt")), Bytes(3, 5));
}

TEST_F(QlpTest, CheckFindsEachKindOfDamage) {
  struct Case {
    const char* name;
    Bytes archive;
    const char* says;
  };
  // The record claims 10 bytes but the file is cut after 5 of them.
  Bytes shortFile = MakeArchive({{"a", kData, 10}});
  shortFile.resize(kData + 5);
  // Each archive is built to show one kind of damage. In the first, b starts on the last byte of
  // a. In the second, big and in are not neighbours in the index, so comparing each record with
  // the next one would miss them. The size 0x200080 is a multiple of 128 but one record more than
  // the region of 0x200000 bytes holds.
  const Case cases[] = {
      {"overlap", MakeArchive({{"a", kData, 10}, {"b", kData + 9, 10}}),
       "record 0 (a) and record 1 (b) overlap"},
      {"overlap inside a larger record",
       MakeArchive({{"big", kData, 100}, {"x", kData + 100, 1}, {"in", kData + 50, 5}}),
       "record 0 (big) and record 2 (in) overlap"},
      {"past the end of the file", shortFile, "past the end of the file"},
      {"inside the header and index region", MakeArchive({{"a", 100, 10}}),
       "inside the header and index region"},
      {"duplicate names", MakeArchive({{"Data/a", kData, 1}, {"DATA/A", kData + 1, 1}}),
       "record 1 (DATA/A) has the same name as record 0"},
      {"index size not a multiple of 128", MakeArchive({{"a", kData, 1}}, 130),
       "not a multiple of 128"},
      {"index size beyond the index region", MakeArchive({}, 0x200080), "larger than the index"},
      {"past 2 GiB", MakeArchive({{"a", -16, 0}}), "past 2 GiB"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(At("A"), c.archive);
    const QlpRun run = Qlp({"check", "A"});
    EXPECT_EQ(run.exitCode, 1) << c.name;
    // Findings are the result of check, so they are expected in its normal output, not in the
    // error output.
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << ":\n" << run.out;
  }
  // These must not be reported: b starts exactly where a ends, at kData + 10, and a record of size
  // 0 covers no bytes, so its offset 0 does not count as lying in the header.
  WriteWholeFile(At("A"), MakeArchive({{"a", kData, 10}, {"empty", 0, 0}, {"b", kData + 10, 5}}));
  const QlpRun clean = Qlp({"check", "A"});
  EXPECT_EQ(clean.exitCode, 0) << clean.out;
  EXPECT_NE(clean.out.find("no problems"), std::string::npos);
}

TEST_F(QlpTest, MissingOrDamagedArchiveIsAClearError) {
  WriteWholeFile(At("F"), "x");
  // The first element spells out its type because the compiler cannot deduce one for the loop from
  // nested braces alone.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "nothing.qlp"},
                                               {"check", "nothing.qlp"},
                                               {"add", "nothing.qlp", "a=F"},
                                               {"extract", "nothing.qlp", "a"}}) {
    const QlpRun run = Qlp(args);
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_NE(run.err.find("there is no archive nothing.qlp"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(PathExists(At("nothing.qlp"))) << "add created a missing archive";

  WriteWholeFile(At("tiny"), Bytes(10, 0));
  const QlpRun tiny = Qlp({"list", "tiny"});
  EXPECT_EQ(tiny.exitCode, 1);
  EXPECT_NE(tiny.err.find("fewer than the 20"), std::string::npos) << tiny.err;

  // Offset 100 lies in the index region, which runs from 20 to 2097172. Adding must stop at such
  // damage and leave the file byte for byte as it was.
  const Bytes damaged = MakeArchive({{"a", 100, 10}});
  WriteWholeFile(At("damaged"), damaged);
  const QlpRun add = Qlp({"add", "damaged", "b=F"});
  EXPECT_EQ(add.exitCode, 1);
  EXPECT_NE(add.err.find("damaged"), std::string::npos) << add.err;
  EXPECT_EQ(ReadWholeFile(At("damaged")), damaged);
}

TEST_F(QlpTest, CreateKeepsAnExistingFileUnlessForced) {
  WriteWholeFile(At("A"), "precious");
  const QlpRun refused = Qlp({"create", "A", "5"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(At("A")), Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(Qlp({"create", "A", "5", "--force"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(At("A")).size(), 2097226u);
  // Unlike extract --all, which makes its target folders, create fails when the parent folder does
  // not exist.
  EXPECT_EQ(Qlp({"create", "missing/A", "5"}).exitCode, 1);
}

}  // namespace
