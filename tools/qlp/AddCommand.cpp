// qlp add ARCHIVE [--version N] NAME=FILE...
#include <algorithm>
#include <optional>
#include <vector>

#include "archive/ArchiveCatalogue.h"
#include "archive/ResourceArchive.h"
#include "archive/journal/JournalFormat.h"
#include "platform/Text.h"
#include "tools/DataVersion.h"
#include "tools/qlp/ArchiveReport.h"
#include "tools/qlp/QlpCommands.h"
#include "tools/qlp/Recovery.h"

namespace qlp {

using namespace archive_format;

namespace {

struct Addition {
  std::string name;     // as given, UTF-8
  std::string gbkName;  // as stored
  std::string source;
  // Filled only after ReadAddition has bounded the length, and it then rules the transfer: the
  // same number goes to PlaceFile and to CopyInto.
  int32_t size = 0;
};

// Only the first '=' separates, so "a=b=c" means name "a" and file "b=c". A word with nothing
// before or after that sign, such as "=f" or "n=", is refused.
bool IsNameEqualsFile(const std::string& word) {
  const std::size_t equals = word.find('=');
  return equals != std::string::npos && equals != 0 && equals + 1 != word.size();
}

// Checks the name and the file of a NAME=FILE word. On failure `error` says why.
std::optional<Addition> ReadAddition(const std::string& word, platform::FileSystem& fs,
                                     std::string& error) {
  // Relies on the word having passed IsNameEqualsFile. Without an '=' the position would be npos,
  // and the split below would make no sense.
  const std::size_t equals = word.find('=');
  Addition a{word.substr(0, equals), "", word.substr(equals + 1), 0};
  std::optional<std::string> gbkName = platform::Utf8ToGbkExactly(a.name);
  if (!gbkName) {
    error = "the name '" + a.name + "' holds characters that GBK cannot store";
    return std::nullopt;
  }
  a.gbkName = std::move(*gbkName);
  // The limit counts stored bytes, not characters or UTF-8 bytes. A Chinese character usually
  // takes three bytes in UTF-8 but two in GBK, so the length can only be judged after the
  // conversion.
  if (a.gbkName.size() > kMaxNameLength) {
    error = "the name '" + a.name + "' is " + std::to_string(a.gbkName.size()) +
            " bytes long in GBK; a record holds at most " + std::to_string(kMaxNameLength);
    return std::nullopt;
  }
  platform::File file(fs);
  if (!file.Open(a.source, platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    error = "cannot read " + a.source;
    return std::nullopt;
  }
  const uint64_t length = file.GetLength();
  // Compared in 64 bits before the narrowing below, so an oversized length is refused instead of
  // being cut down to a wrong one. The bound is for each file alone, not for the sum of several.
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
  // Nothing comes back only when the file cannot be opened or is shorter than a header. An index
  // size out of range still gives an inspection, so it has to be tested separately.
  const auto archive = InspectArchive(fs, path, error);
  if (!archive) return error;
  // Starting from this flag matters: with an unreadable index there may be no records to loop
  // over, and an empty loop would find nothing wrong.
  bool trusted = archive->indexSizeInRange;
  for (const archive::ArchiveIndexEntry& r : archive->records)
    trusted = trusted && archive::IsTrustworthyRecord(r);
  if (!trusted) {
    return path + " is damaged: its index cannot be trusted (qlp check " + path +
           " lists the problems)";
  }
  return std::nullopt;
}

// Copies the addition's bytes from its file into the archive, where PlaceFile left it, through
// the archive's journal.
void CopyInto(archive::ResourceArchive& archive, const Addition& a, platform::FileSystem& fs) {
  platform::File source(fs);
  if (!source.Open(a.source,
                   platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    throw platform::FileError("read", a.source, "it can no longer be opened");
  }
  // At most 1 MiB at a time. An empty file gives an empty buffer, and the loop below then never
  // runs.
  std::vector<uint8_t> buffer(std::min<std::size_t>(static_cast<std::size_t>(a.size), 1 << 20));
  // Copies exactly the size measured earlier, even if the file has grown since. With full reads,
  // 2,500,000 bytes go over as 1,048,576, again 1,048,576, and then 402,848.
  for (int64_t left = a.size; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(left, buffer.size()));
    const std::size_t got = source.Read(buffer.data(), want);
    // A file that shrank since it was measured ends here. Without the throw, `left` would never
    // reach zero and the loop would not end.
    if (got == 0) throw platform::FileError("read", a.source, "the file ended early");
    archive.Write(buffer.data(), got);
    left -= static_cast<int64_t>(got);
  }
}

}  // namespace

// Works in stages: parse the words, check every source file, recover and inspect the archive, then
// place and copy each addition, commit the index and report. Mistakes in the words end in
// BadUsage, and failures found later return kFailed. A FileError from copying is not caught here
// and passes to the caller.
int AddCommand(const Words& words, Console& console) {
  std::optional<uint32_t> version;
  Words positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--version") {
      if (version) return BadUsage(console, "--version is given twice");
      // The test for a following word must come first, since it keeps words[i + 1] inside the
      // list. The assignment also leaves `version` set, which is how a second --version is
      // noticed.
      if (i + 1 == words.size() || !(version = tools::ParseDataVersion(words[i + 1]))) {
        return BadUsage(console, "--version needs a whole number from 0 to " +
                                     std::to_string(tools::kMaxDataVersion));
      }
      ++i;
    } else if (words[i].starts_with("--")) {
      // Holds for every word that starts with "--" wherever it stands, so an archive path of that
      // form needs a prefix such as "./".
      return BadUsage(console, "add does not know the option " + words[i]);
    } else {
      positional.push_back(words[i]);
    }
  }
  if (positional.size() < 2) return BadUsage(console, "add needs ARCHIVE and NAME=FILE");
  const std::string& path = positional[0];

  // A pass of its own, so that a malformed word is reported as a usage error before any source
  // file is opened.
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
  // Has to come before the inspection: an interrupted update may have left the archive half
  // written, and DamageOf would then judge that state instead of the restored one.
  if (!RecoverBeforeUse(console, path)) return kFailed;
  if (auto damage = DamageOf(console.fs, path)) {
    console.err << "qlp: " << *damage << "; nothing was added\n";
    return kFailed;
  }
  // The same journaled update as the updater's: stopped at any point, by a refusal, a file error
  // or a kill, the archive is given back as it was (at once, or by the next recovery).
  archive::ResourceArchive archive(console.fs);
  if (!archive.OpenForUpdate(path, archive::Journaling::journaled)) {
    console.err << "qlp: cannot open " << path << " for update: another program may be writing it, "
                << "or " << path << archive::kJournalSuffix
                << " cannot be made beside it. Nothing was added\n";
    return kFailed;
  }

  // These lines are held back until the commit has succeeded, because a later refusal undoes the
  // earlier additions too.
  std::vector<std::string> placed;
  for (const Addition& a : additions) {
    const archive::PlaceResult placement = archive.PlaceFile(a.gbkName, a.size);
    if (!placement) {
      console.err << "qlp: " << a.name
                  << " cannot be added: " << archive::DescribePlaceRefusal(placement.refusal())
                  << "; nothing was added\n";
      archive.Close();  // rolls back what was written
      return kFailed;
    }
    placed.push_back(a.name + ": " + std::to_string(a.size) + " bytes at " +
                     std::to_string(*placement.offset()));
    // Must follow its own PlaceFile before the next one is placed, as CopyInto does no seeking and
    // writes where the archive stands.
    CopyInto(archive, a, console.fs);
  }
  // Set before the commit so that it belongs to the same update. Without the option the header
  // keeps the version it had.
  if (version) archive.header.version = *version;
  if (!archive.CommitIndex()) {
    console.err << "qlp: the index of " << path
                << " would hold more than 16384 records; nothing was added\n";
    archive.Close();
    return kFailed;
  }
  archive.Close();
  for (const std::string& line : placed)
    console.out << line << "\n";
  return kDone;
}

}  // namespace qlp
