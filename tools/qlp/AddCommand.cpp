// qlp add ARCHIVE [--version N] NAME=FILE...
#include <optional>

#include "archive/ArchiveCatalogue.h"
#include "archive/ResourceArchive.h"
#include "platform/Text.h"
#include "tools/qlp/ArchiveReport.h"
#include "tools/qlp/QlpCommands.h"

namespace qlp {

using namespace archive_format;

namespace {

struct Addition {
  std::string name;     // as given, UTF-8
  std::string gbkName;  // as stored
  std::string source;
  int32_t size = 0;
};

bool IsNameEqualsFile(const std::string& word) {
  const std::size_t equals = word.find('=');
  return equals != std::string::npos && equals != 0 && equals + 1 != word.size();
}

// Checks the name and the file of a NAME=FILE word. On failure `error` says why.
std::optional<Addition> ReadAddition(const std::string& word, platform::FileSystem& fs,
                                     std::string& error) {
  const std::size_t equals = word.find('=');
  Addition a{word.substr(0, equals), "", word.substr(equals + 1), 0};
  a.gbkName = platform::Utf8ToGbk(a.name);
  if (platform::GbkToUtf8(a.gbkName) != a.name) {
    error = "the name '" + a.name + "' holds characters that GBK cannot store";
    return std::nullopt;
  }
  if (a.gbkName.size() > kMaxNameLength) {
    error = "the name '" + a.name + "' is " + std::to_string(a.gbkName.size()) +
            " bytes long in GBK; a record holds at most 119";
    return std::nullopt;
  }
  platform::File file(fs);
  if (!file.Open(a.source, platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    error = "cannot read " + a.source;
    return std::nullopt;
  }
  const uint64_t length = file.GetLength();
  if (length > static_cast<uint64_t>(kMaxEnd - kDataStart)) {
    error = a.source + " is " + std::to_string(length) + " bytes, more than an archive can hold";
    return std::nullopt;
  }
  a.size = static_cast<int32_t>(length);
  return a;
}

// Why `path` cannot be opened for update, when a read-only look can tell.
std::optional<std::string> DamageOf(platform::FileSystem& fs, const std::string& path) {
  std::string error;
  const auto archive = InspectArchive(fs, path, error);
  if (!archive) return error;
  bool trusted = archive->indexSizeInRange;
  for (const ArchiveIndexEntry& r : archive->records)
    trusted = trusted && IsTrustworthyRecord(r);
  if (!trusted) {
    return path + " is damaged: its index cannot be trusted (qlp check " + path +
           " lists the problems)";
  }
  return std::nullopt;
}

}  // namespace

int AddCommand(const Words& words, Console& console) {
  std::optional<uint32_t> version;
  Words positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--version") {
      uint32_t value;
      if (i + 1 == words.size() || !ParseVersion(words[i + 1], value)) {
        return BadUsage(console, "--version needs a whole number from 0 to 4294967295");
      }
      version = value;
      ++i;
    } else if (words[i].starts_with("--")) {
      return BadUsage(console, "add does not know the option " + words[i]);
    } else {
      positional.push_back(words[i]);
    }
  }
  if (positional.size() < 2) return BadUsage(console, "add needs ARCHIVE and NAME=FILE");
  const std::string& path = positional[0];

  for (std::size_t i = 1; i < positional.size(); ++i) {
    if (!IsNameEqualsFile(positional[i])) {
      return BadUsage(console, "'" + positional[i] + "' is not NAME=FILE");
    }
  }
  // Everything is checked before the archive is touched.
  std::vector<Addition> additions;
  for (std::size_t i = 1; i < positional.size(); ++i) {
    std::string error;
    auto addition = ReadAddition(positional[i], console.fs, error);
    if (!addition) {
      console.err << "qlp: " << error << "; nothing was added\n";
      return kFailed;
    }
    additions.push_back(std::move(*addition));
  }
  if (auto damage = DamageOf(console.fs, path)) {
    console.err << "qlp: " << *damage << "; nothing was added\n";
    return kFailed;
  }
  ResourceArchive archive(console.fs);
  if (!archive.OpenForUpdate(path)) {
    console.err << "qlp: cannot open " << path
                << " for update; is another program writing it? Nothing was added\n";
    return kFailed;
  }

  bool failed = false;
  for (const Addition& a : additions) {
    if (!archive.PlaceFile(a.gbkName, a.size)) {
      const bool full = !archive.Find(a.gbkName) && archive.NameCount() >= kMaxRecords;
      console.err << "qlp: " << a.name << " was not added: "
                  << (full ? "the archive already holds 16384 names"
                           : "the archive has no room for it below 2 GiB")
                  << "\n";
      failed = true;
      continue;
    }
    const int32_t offset = archive.Find(a.gbkName)->offset;
    platform::File source(console.fs);
    if (!source.Open(a.source,
                     platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
      throw platform::FileError("read", a.source, "it can no longer be opened");
    }
    CopyBytes(source, 0, a.size, archive.file);
    console.out << a.name << ": " << a.size << " bytes at " << offset << "\n";
  }
  if (version) {
    if (failed) {
      console.err << "qlp: the data version stays " << archive.header.version
                  << " because a file was not added\n";
    } else {
      archive.header.version = *version;
    }
  }
  if (!archive.CommitIndex()) {
    console.err << "qlp: the index of " << path << " was not written: too many records\n";
    return kFailed;
  }
  archive.file.Close();
  return failed ? kFailed : kDone;
}

}  // namespace qlp
