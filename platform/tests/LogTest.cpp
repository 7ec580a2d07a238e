// The log as every system writes it: the line, the file it is appended to, the bound of two files,
// places where it cannot be written, and threads writing at once. Where each system puts it is
// tested beside the system's other facts (PosixPlatformTest.cpp,
// win32/tests/Win32PlatformTest.cpp).
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/SymbolicLink.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/WaitingPipe.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::TakeSnapshot;
using testing_support::WriteWholeFile;
using Lines = std::vector<std::string>;

// The log is one per process: every test leaves it closed.
class Log : public ::testing::Test {
 protected:
  void TearDown() override { log::Close(); }

  // The lines of the file at `path`, each without its line break; none when there is no file. A
  // last line without its break is kept, so that a torn line shows.
  static Lines LinesOf(const std::string& path) {
    if (!fs::exists(path)) return {};
    const testing_support::Bytes bytes = testing_support::ReadWholeFile(path);
    Lines lines;
    std::string line;
    for (const uint8_t byte : bytes) {
      if (byte == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(byte);
      }
    }
    if (!line.empty()) lines.push_back(line + " (no line break)");
    return lines;
  }

  // The text of a line, or nothing when it does not begin with a time as the log writes it.
  static std::optional<std::string> TextOf(const std::string& line) {
    return testing_support::LogLineText(line);
  }

  // The texts of the lines of every file in `paths`, one after the other; a line that is not
  // whole fails the test.
  static Lines TextsOf(const std::vector<std::string>& paths) {
    Lines texts;
    for (const std::string& path : paths) {
      for (const std::string& line : LinesOf(path)) {
        const std::optional<std::string> text = TextOf(line);
        EXPECT_TRUE(text) << "a line that is not whole in " << path << ": " << line.substr(0, 80);
        if (text) texts.push_back(*text);
      }
    }
    return texts;
  }

  static uint64_t SizeOf(const std::string& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
  }

  ScratchFolder scratch_;
  const std::string path_ = scratch_ / "state/Quill/updater.log";
};

TEST_F(Log, ALineIsTheTimeAndTheTextAsUtf8WithoutItsControlBytes) {
  const log::LocalTime time{2027, 1, 3, 5, 4, 9};
  const std::string stamp = "2027-01-03 05:04:09 ";
  const std::string a(log::kMaxTextBytes - 1, 'a');
  std::string lonelyBytes;  // kMaxTextBytes bytes 80 (later bytes of no character), as written
  for (std::size_t i = 0; i < log::kMaxTextBytes; ++i)
    lonelyBytes += "\\x80";
  const struct {
    const char* name;
    std::string text;
    std::string line;
  } rows[] = {
      {"plain text", "start /games/patch", stamp + "start /games/patch\n"},
      {"no text", "", stamp + "\n"},
      {"line breaks are blanks", "one\r\ntwo\nthree\r", stamp + "one  two three \n"},
      {"control bytes and DEL are blanks", "a\tb\x1B[31mc\x7F\x01", stamp + "a b [31mc  \n"},
      {"UTF-8 stays as it is", "更新完毕 café", stamp + "更新完毕 café\n"},
      {"a box's GBK text, converted", log::FromGbk("\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF"),
       stamp + "更新完毕\n"},
      {"a text past the limit is cut there", a + "bcd", stamp + a + "b\n"},
      {"the cut leaves no part of a character", a + "更", stamp + a + "\n"},
      {"bytes of no character are written in hex", "Docs/\xff\xfe.txt",
       stamp + "Docs/\\xFF\\xFE.txt\n"},
      {"a name in GBK, not converted", "\xB8\xFC\xD0\xC2.dat",
       stamp + "\\xB8\\xFC\\xD0\\xC2.dat\n"},
      {"a character cut short by the text's end or another byte", "a\xE6\x9B b\xE6\x9B\xB4\xE6",
       stamp + "a\\xE6\\x9B b更\\xE6\n"},
      {"overlong forms", "\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF",
       stamp + "\\xC0\\xAF \\xE0\\x80\\xAF \\xF0\\x80\\x80\\xAF\n"},
      {"surrogates and code points past U+10FFFF", "\xED\xA0\x80 \xF4\x90\x80\x80 \xF5\x80",
       stamp + "\\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xF5\\x80\n"},
      {"the edges of what is well formed stay",
       "\xC2\x80 \xED\x9F\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
       stamp + "\xC2\x80 \xED\x9F\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\n"},
      {"a control byte beside a byte of no character", "\xff\n", stamp + "\\xFF \n"},
      {"bytes of no character count one each at the cut",
       std::string(log::kMaxTextBytes + 5, '\x80'), stamp + lonelyBytes + "\n"},
      {"a lone byte fits where a character would not", a + "\xE6\x9B", stamp + a + "\\xE6\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(log::FormatLine(time, row.text), row.line) << row.name;
  }
}

// Open makes the folders, appends to what the file holds, and takes the lines until Close; each
// line carries the local time of its writing.
TEST_F(Log, LinesAreAppendedWithTheirTimeFromOpenToClose) {
  EXPECT_FALSE(log::IsOpen());
  log::Line("before any open");
  const std::string before = log::FormatLine(log::Now(), "").substr(0, 19);
  ASSERT_TRUE(log::Open(path_)) << "the folders state/Quill are made";
  EXPECT_TRUE(log::IsOpen());
  log::Line("first run");
  log::Close();
  EXPECT_FALSE(log::IsOpen());
  log::Line("after the close");
  ASSERT_TRUE(log::Open(path_));
  log::Line("second run");
  log::Close();
  const std::string after = log::FormatLine(log::Now(), "").substr(0, 19);

  const Lines lines = LinesOf(path_);
  EXPECT_EQ(TextsOf({path_}), Lines({"first run", "second run"}));
  for (const std::string& line : lines) {
    const std::string time = line.substr(0, 19);
    EXPECT_TRUE(before <= time && time <= after)
        << time << " is not between " << before << " and " << after;
  }
}

// Lines of about 1 KiB, numbered, far past the bound: the log rolls over twice, the second time
// over the first older file, which itself replaced one left from before.
TEST_F(Log, PastTheBoundTheNewestLinesAreInTheFileAndItsPredecessor) {
  WriteWholeFile(path_ + ".1", "2020-01-01 00:00:00 left from before\n");
  ASSERT_TRUE(log::Open(path_));
  const std::string filler(1000, 'x');
  const int count = 3 * static_cast<int>(log::kMaxBytes / 1000);
  for (int n = 1; n <= count; ++n) {
    log::Line("line " + std::to_string(n) + " " + filler);
    ASSERT_LE(SizeOf(path_), log::kMaxBytes) << "after line " << n;
    ASSERT_LE(SizeOf(path_) + SizeOf(path_ + ".1"), 2 * log::kMaxBytes) << "after line " << n;
  }
  log::Close();

  const Lines older = TextsOf({path_ + ".1"}), newer = TextsOf({path_});
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(newer.empty());
  EXPECT_NE(older.front(), "left from before");
  EXPECT_EQ(newer.back(), "line " + std::to_string(count) + " " + filler) << "the newest line";
  // Every line from the first of the older file on is there, once, in order: the file restarted
  // with the line after the last of the older one.
  const int first = std::stoi(older.front().substr(5));
  EXPECT_GT(first, 1) << "the first older file was replaced";
  Lines expected;
  for (int n = first; n <= count; ++n)
    expected.push_back("line " + std::to_string(n) + " " + filler);
  Lines both = older;
  both.insert(both.end(), newer.begin(), newer.end());
  EXPECT_EQ(both, expected);
}

// A log left from before, already at the bound, rolls over at the first line of this run.
TEST_F(Log, ALogFoundFullRollsOverAtItsFirstLine) {
  const std::string old(log::kMaxBytes - 10, 'o');
  WriteWholeFile(path_, old);
  ASSERT_TRUE(log::Open(path_));
  log::Line("this run");
  log::Close();
  EXPECT_EQ(SizeOf(path_ + ".1"), old.size());
  EXPECT_EQ(TextsOf({path_}), Lines{"this run"});
}

// Where the older file cannot be replaced (a folder took its name), the log begins anew in place:
// the older lines go, the bound holds, and the folder stays.
TEST_F(Log, WhereThePredecessorCannotBeReplacedTheLogBeginsAnew) {
  fs::create_directories(path_ + ".1/in the way");
  ASSERT_TRUE(log::Open(path_));
  const std::string filler(1000, 'x');
  const int count = 2 * static_cast<int>(log::kMaxBytes / 1000);
  for (int n = 1; n <= count; ++n) {
    log::Line("line " + std::to_string(n) + " " + filler);
    ASSERT_LE(SizeOf(path_), log::kMaxBytes) << "after line " << n;
  }
  log::Close();
  const Lines texts = TextsOf({path_});
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "line " + std::to_string(count) + " " + filler);
  EXPECT_LT(texts.size(), static_cast<std::size_t>(count)) << "the file began anew";
  EXPECT_TRUE(fs::is_directory(path_ + ".1/in the way"));
}

// Each row is a place where no log can be: Open is false, a line is dropped without a word, and
// nothing below the scratch folder changes. A log that was open before is closed by the failed
// Open.
TEST_F(Log, WhereTheFileCannotBeTheLogIsLeftOut) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string path;
  } rows[] = {
      {"a folder where the file should be",
       [&] { fs::create_directories(scratch_ / "log/updater.log/inside"); },
       scratch_ / "log/updater.log"},
      {"a file where a folder should be", [&] { WriteWholeFile(scratch_ / "log/Quill", "a file"); },
       scratch_ / "log/Quill/updater.log"},
      {"no name at all", [] {}, ""},
  };
  const std::string good = scratch_ / "good/updater.log";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(scratch_ / "log");
    fs::remove_all(scratch_ / "good");
    row.prepare();
    ASSERT_TRUE(log::Open(good));
    log::Line("before");
    const testing_support::Snapshot before = TakeSnapshot(scratch_.path());

    EXPECT_FALSE(log::Open(row.path));
    EXPECT_FALSE(log::IsOpen());
    log::Line("dropped");
    log::Close();
    EXPECT_EQ(testing_support::Differences(before, TakeSnapshot(scratch_.path())), Lines{});
  }
}

// A symbolic link at the log's name, to a file or to nowhere, is never followed: Open is false,
// no line is written where it leads and nothing is made there. A link at the older file's name is
// replaced by the rollover's rename, and the file it leads to stays as it was.
TEST_F(Log, ALinkInTheLogsPlaceIsNeverWrittenThrough) {
  fs::create_directories(scratch_ / "state/Quill");
  const std::string outside = scratch_ / "outside.txt", nowhere = scratch_ / "nowhere.txt";
  const testing_support::Bytes kept = {'k', 'e', 'p', 't'};
  WriteWholeFile(outside, kept);
  const struct {
    const char* name;
    std::string target;
  } rows[] = {{"a link to a file", outside}, {"a link to nowhere", nowhere}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(path_);
    if (!testing_support::MakeFileLink(row.target, path_)) {
      GTEST_SKIP() << "this system makes no symbolic links";
    }
    EXPECT_FALSE(log::Open(path_));
    log::Line("dropped");
    log::Close();
    EXPECT_EQ(testing_support::ReadWholeFile(outside), kept) << "nothing written through it";
    EXPECT_FALSE(fs::exists(nowhere)) << "nothing made where the link leads";
  }

  fs::remove(path_);
  const std::string old(log::kMaxBytes - 10, 'o');
  WriteWholeFile(path_, old);
  ASSERT_TRUE(testing_support::MakeFileLink(outside, path_ + ".1"));
  ASSERT_TRUE(log::Open(path_));
  log::Line("this run");
  log::Close();
  EXPECT_EQ(testing_support::ReadWholeFile(outside), kept) << "nothing written through it";
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path_ + ".1")));
  EXPECT_EQ(SizeOf(path_ + ".1"), old.size()) << "the log itself became the older one";
  EXPECT_EQ(TextsOf({path_}), Lines{"this run"});
}

// A pipe in the log's place is no file: Open is false, and no line goes to whoever reads it.
TEST_F(Log, APipeInTheLogsPlaceIsNoLog) {
  fs::create_directories(scratch_ / "state");
  const testing_support::WaitingPipe pipe(scratch_ / "state/updater.log");
  EXPECT_FALSE(log::Open(pipe.path()));
  log::Line("dropped");
}

// Threads writing at once, enough to roll the log over while they do: every line is whole, and
// every thread's lines are all there, in the order it wrote them.
TEST_F(Log, LinesOfManyThreadsAtOnceStayWhole) {
  ASSERT_TRUE(log::Open(path_));
  constexpr int kThreads = 8, kLines = 500;
  const std::string filler(300, 'y');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &filler] {
      for (int n = 0; n < kLines; ++n)
        log::Line("thread " + std::to_string(t) + " line " + std::to_string(n) + " " + filler);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  log::Close();

  ASSERT_GT(SizeOf(path_ + ".1"), 0u) << "the log rolled over while the threads wrote";
  std::map<int, std::vector<int>> linesOf;
  for (const std::string& text : TextsOf({path_ + ".1", path_})) {
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d ", &t, &n), 2) << text;
    ASSERT_EQ(text, "thread " + std::to_string(t) + " line " + std::to_string(n) + " " + filler);
    linesOf[t].push_back(n);
  }
  // Less than twice the bound was written, so nothing is lost yet.
  ASSERT_EQ(linesOf.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [t, lines] : linesOf) {
    std::vector<int> expected(kLines);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(lines, expected) << "thread " << t;
  }
}

}  // namespace
}  // namespace platform
