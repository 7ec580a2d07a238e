// What the log is on every system: the line, the bound, the one file behind a mutex. The file
// itself is each system's (LogFile.h).
#include "platform/Log.h"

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

std::string FormatLine(const LocalTime& time, std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    std::size_t cut = kMaxTextBytes;
    // A UTF-8 character's later bytes are 10xxxxxx: the cut goes in front of its first.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    text = text.substr(0, cut);
  }
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  std::string line = stamp;
  line.reserve(line.size() + text.size() + 1);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  line += '\n';
  return line;
}

}  // namespace platform::log
