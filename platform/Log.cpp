// What the log is on every system: the line, the bound, the one file behind a mutex. The file
// itself is each system's (LogFile.h).
#include "platform/Log.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/File.h"
#include "platform/FolderPath.h"
#include "platform/LogFile.h"
#include "platform/Text.h"

namespace platform::log {
namespace {

struct TheLog {
  std::mutex mutex;
  std::string path;
  std::unique_ptr<LogFile> file;  // null while lines are dropped
};

TheLog& Log() {
  static TheLog log;
  return log;
}

// Makes room for `bytes` more. When they would take the file past kMaxBytes, the file becomes
// `path`.1 and a new one is begun. It is closed first, so that this process writes nothing more
// to what is now the older file. Where the rename fails (a folder at `path`.1, a reader holding
// it on Windows), the file is removed and begun anew: the older lines go, the bound holds.
void MakeRoom(TheLog& log, std::size_t bytes) {
  const std::optional<uint64_t> length = log.file->Length();
  if (!length || *length + bytes <= kMaxBytes) return;
  log.file.reset();
  FileSystem& system = SystemFileSystem();
  if (!system.Rename(log.path, log.path + ".1")) system.RemoveFile(log.path);
  log.file = OpenLogFile(log.path);
}

// The length of the well-formed UTF-8 sequence that starts at `at` (1 to 4 bytes), or 0 when
// the byte there begins none: a lone later byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a sequence the text ends inside or another byte interrupts.
std::size_t SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The bounds of the second byte; every later one is 80..BF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool Open(const std::string& path) {
  try {
    TheLog& log = Log();
    const std::lock_guard lock(log.mutex);
    log.file.reset();
    CreateFolderPath(SystemFileSystem(), path);
    log.path = path;
    log.file = OpenLogFile(path);
    return log.file != nullptr;
  } catch (const std::exception&) {
    return false;  // no memory for the path: no log
  }
}

void Close() {
  TheLog& log = Log();
  const std::lock_guard lock(log.mutex);
  log.file.reset();
}

bool IsOpen() {
  TheLog& log = Log();
  const std::lock_guard lock(log.mutex);
  return log.file != nullptr;
}

// The time is read under the lock, so that the lines of several threads stay in the order of
// their times. A line that cannot be written (a full disk) is lost, and the next one tried as
// usual.
void Line(std::string_view text) {
  try {
    TheLog& log = Log();
    const std::lock_guard lock(log.mutex);
    if (!log.file) return;
    const std::string line = FormatLine(Now(), text);
    MakeRoom(log, line.size());
    if (log.file) log.file->Append(line);
  } catch (const std::exception&) {
    // No memory for the line, or a mutex the system would not lock: the line is dropped.
  }
}

std::string FromGbk(std::string_view gbk) {
  return GbkToUtf8(gbk);
}

// Callers pass raw bytes at times (a name in GBK, a damaged one): every byte that is no part of a
// well-formed UTF-8 sequence is written as \xNN, so that the file always reads as UTF-8 and the
// byte can still be told. The cut at kMaxTextBytes counts the text's own bytes and falls between
// sequences.
std::string FormatLine(const LocalTime& time, std::string_view text) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  std::string line = stamp;
  line.reserve(line.size() + std::min(text.size(), kMaxTextBytes) + 1);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = SequenceAt(text, at);
    if (at + std::max<std::size_t>(length, 1) > kMaxTextBytes) break;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (length == 0) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      line += escaped;
      ++at;
    } else if (length == 1) {
      line += byte < 0x20 || byte == 0x7F ? ' ' : text[at];
      ++at;
    } else {
      line.append(text.substr(at, length));
      at += length;
    }
  }
  line += '\n';
  return line;
}

}  // namespace platform::log
