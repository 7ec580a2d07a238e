// qlp extract ARCHIVE NAME [OUT] and qlp extract ARCHIVE --all DIR
#include <algorithm>

#include "platform/FolderPath.h"
#include "platform/Links.h"
#include "platform/SafePath.h"
#include "platform/Text.h"
#include "tools/qlp/ArchiveReport.h"
#include "tools/qlp/QlpCommands.h"
#include "tools/qlp/Recovery.h"

namespace qlp {

namespace {

constexpr uint32_t kWriteFlags = platform::open_flags::modeCreate | platform::open_flags::modeWrite;

// A stored name that stays inside the folder it is extracted to, on every system.
bool StaysInside(const std::string& utf8Name) {
  if (utf8Name.empty() || utf8Name.front() == '/' || utf8Name.front() == '\\') return false;
  for (char c : utf8Name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return platform::IsSafeRelativePath(utf8Name);
}

// Writes the record's bytes to `target`. False, with a message, when it cannot.
bool WriteRecord(Console& console, const ArchiveInspection& archive, platform::File& archiveFile,
                 const archive::ArchiveIndexEntry& record, const std::string& target) {
  const std::string shown = platform::GbkToUtf8(record.name);
  if (auto reason = UnreadableReason(archive, record)) {
    console.err << "qlp: cannot extract " << shown << ": " << *reason << "\n";
    return false;
  }
  platform::File out(console.fs);
  if (!out.Open(target, kWriteFlags)) {
    console.err << "qlp: cannot write " << target << "\n";
    return false;
  }
  CopyBytes(archiveFile, record.offset, record.size, out);
  return true;
}

int ExtractOne(Console& console, const ArchiveInspection& archive, platform::File& archiveFile,
               const std::string& name, std::string target) {
  const auto number = FindRecord(archive, platform::Utf8ToGbk(name));
  if (!number) {
    console.err << "qlp: there is no file named " << name << " in " << archiveFile.GetPath()
                << "\n";
    return kFailed;
  }
  if (target.empty()) {
    target = name.substr(name.find_last_of("/\\") + 1);
    if (!StaysInside(target)) {
      console.err << "qlp: " << name << " has no usable file name; give OUT\n";
      return kFailed;
    }
  }
  const archive::ArchiveIndexEntry& record = archive.records[*number];
  if (!WriteRecord(console, archive, archiveFile, record, target)) return kFailed;
  console.out << "extracted " << name << " (" << record.size << " bytes) to " << target << "\n";
  return kDone;
}

// Makes the folders of `name` below `folder` and opens a new file for it there, never through a
// link: a link on the way (one planted in `folder`, say) would lead the write outside. An
// existing plain file of the name is replaced by a new one, so a second name for its bytes
// elsewhere (a hard link) keeps them. False, with the reason told, when a link is in the way or
// the file cannot be made.
bool OpenTarget(Console& console, const std::string& folder, const std::string& shown,
                platform::File& out) {
  std::string path = folder;
  std::size_t from = 0;
  while (from <= shown.size()) {
    const std::size_t end = std::min(shown.find_first_of("/\\", from), shown.size());
    const std::string component = shown.substr(from, end - from);
    from = end + 1;
    if (component.empty() || component == ".") continue;
    path += "/" + component;
    if (platform::IsLink(path)) {
      console.err << "qlp: refused " << shown << ": " << path
                  << " is a link, and qlp never writes through one\n";
      return false;
    }
    if (end == shown.size()) break;
    if (!console.fs.Exists(path)) console.fs.MakeFolder(path);
  }
  if (console.fs.Exists(path) && !console.fs.RemoveFile(path)) {
    console.err << "qlp: cannot write " << path
                << ": the file or folder already there cannot be removed\n";
    return false;
  }
  // Made new, never opened through a link that appeared since the look above.
  if (!out.Open(path, kWriteFlags | platform::open_flags::modeCreateNew)) {
    console.err << "qlp: cannot write " << path << "\n";
    return false;
  }
  return true;
}

int ExtractAll(Console& console, const ArchiveInspection& archive, platform::File& archiveFile,
               const std::string& folder) {
  platform::CreateFolderPath(console.fs, folder + "/");
  if (!console.fs.Exists(folder)) {
    console.err << "qlp: cannot make the folder " << folder << "\n";
    return kFailed;
  }
  bool failed = false;
  std::size_t written = 0;
  for (std::size_t i = 0; i < archive.records.size(); ++i) {
    const archive::ArchiveIndexEntry& record = archive.records[i];
    const std::string shown = platform::GbkToUtf8(record.name);
    if (FindRecord(archive, record.name) != i) continue;  // a duplicate: the first one counts
    if (!StaysInside(shown)) {
      console.err << "qlp: refused " << shown << ": the name leads outside " << folder << "\n";
      failed = true;
      continue;
    }
    if (auto reason = UnreadableReason(archive, record)) {
      console.err << "qlp: cannot extract " << shown << ": " << *reason << "\n";
      failed = true;
      continue;
    }
    platform::File out(console.fs);
    if (!OpenTarget(console, folder, shown, out)) {
      failed = true;
      continue;
    }
    CopyBytes(archiveFile, record.offset, record.size, out);
    ++written;
  }
  console.out << "extracted " << written << (written == 1 ? " file" : " files") << " to " << folder
              << "\n";
  return failed ? kFailed : kDone;
}

}  // namespace

int ExtractCommand(const Words& words, Console& console) {
  bool all = false;
  Words positional;
  for (const std::string& word : words) {
    if (word == "--all") {
      all = true;
    } else if (word.starts_with("--")) {
      return BadUsage(console, "extract does not know the option " + word);
    } else {
      positional.push_back(word);
    }
  }
  if (all ? positional.size() != 2 : positional.size() < 2 || positional.size() > 3) {
    return BadUsage(console, all ? "extract --all needs ARCHIVE and DIR"
                                 : "extract needs ARCHIVE, NAME and maybe OUT");
  }
  const std::string& path = positional[0];
  if (!RecoverBeforeUse(console, path)) return kFailed;
  std::string error;
  const auto archive = InspectArchive(console.fs, path, error);
  if (!archive) {
    console.err << "qlp: " << error << "\n";
    return kFailed;
  }
  if (!archive->indexSizeInRange) {
    console.err << "qlp: " << path << " is damaged: its index size " << archive->header.indexSize
                << " is larger than the index region\n";
    return kFailed;
  }
  platform::File archiveFile(console.fs);
  if (!archiveFile.Open(path,
                        platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    console.err << "qlp: cannot open " << path << " for reading\n";
    return kFailed;
  }
  if (all) return ExtractAll(console, *archive, archiveFile, positional[1]);
  return ExtractOne(console, *archive, archiveFile, positional[1],
                    positional.size() == 3 ? positional[2] : std::string());
}

}  // namespace qlp
