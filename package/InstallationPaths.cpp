/*
 * Turns stored paths into comparable keys and answers three questions about them before anything
 * touches the disk. The patcher-file and collision checks work on keys from InstallationPathKey,
 * so spelling differences such as letter case or slash direction cannot hide a match. NamesNoFile
 * looks at the raw text instead, because the key drops the trailing separators and "." components
 * it has to see.
 */
#include "package/InstallationPaths.h"

#include <algorithm>
#include <unordered_set>

#include "archive/journal/JournalFormat.h"
#include "package/ArchiveRouting.h"
#include "package/DiskOutput.h"
#include "platform/AsciiCase.h"
#include "platform/WindowsNames.h"

namespace package {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The extension Windows gives the short (8.3) name of a file whose long name ends in `suffix`
// (".journal" -> "JOU").
std::string ShortNameExtension(std::string_view suffix) {
  return platform::ToUpperAscii(suffix.substr(suffix.rfind('.') + 1, 3));
}

}  // namespace

std::string InstallationPathKey(std::string_view relativePath) {
  return platform::ReadWindowsPath(relativePath).key;
}

bool NamesNoFile(std::string_view relativePath) {
  // The empty test must come first, since back() on an empty view is undefined.
  if (relativePath.empty() || IsSeparator(relativePath.back())) return true;
  std::string_view last = relativePath;
  const std::size_t separator = last.find_last_of("/\\");
  if (separator != std::string_view::npos) last.remove_prefix(separator + 1);
  return last == "." || last == "..";
}

bool IsPatcherFile(std::string_view relativePath) {
  const std::string key = InstallationPathKey(relativePath);
  static const std::string kPatchArchive = InstallationPathKey(kPatchArchiveName);
  static const std::string kBaseArchive = InstallationPathKey(kBaseArchiveName);
  static const std::string kJournal =
      InstallationPathKey(std::string(kPatchArchiveName) + archive::kJournalSuffix);
  // Upper-cased because keys are, and EndsWith compares exactly.
  static const std::string kStaging = platform::ToUpperAscii(kTemporarySuffix);
  if (key == kPatchArchive || key == kBaseArchive || key == kJournal || EndsWith(key, kStaging)) {
    return true;
  }
  // Any archive or journal of the archives' folder: the update's journal never names one as a
  // file it puts in place or removes, and recovery would refuse a journal that did.
  static const std::string kArchiveFolder = kPatchArchive.substr(0, kPatchArchive.find('/') + 1);
  // The folder keeps its slash: "DATA/" matches "DATA/PATCH5.QLP" but not "DATABASE/X.QLP".
  // Subfolders match too.
  if (key.starts_with(kArchiveFolder) &&
      (EndsWith(key, ".QLP") || EndsWith(key, platform::ToUpperAscii(archive::kJournalSuffix)))) {
    return true;
  }
  // Without a '/', npos + 1 wraps to 0 and the whole key is the last component. The view points
  // into key, which must outlive it.
  const std::string_view last = std::string_view(key).substr(key.find_last_of('/') + 1);
  if (!platform::LooksLikeShortName(last)) return false;
  static const std::string kShortNameExtensions[] = {ShortNameExtension(archive::kJournalSuffix),
                                                     ShortNameExtension(kTemporarySuffix)};
  const std::size_t dot = last.find('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : last.substr(dot + 1);
  return extension == kShortNameExtensions[0] || extension == kShortNameExtensions[1];
}

std::ptrdiff_t FindFileFolderCollision(const std::vector<std::string_view>& diskPaths) {
  std::vector<std::string> keys;
  keys.reserve(diskPaths.size());
  for (std::string_view path : diskPaths)
    keys.push_back(InstallationPathKey(path));
  // Every folder some file needs, the patch archive's included.
  std::unordered_set<std::string> folders;
  // Adds proper prefixes only: "DOCS/X/Y.TXT" gives "DOCS" and "DOCS/X", never itself, so a file
  // listed twice does not collide.
  auto addFolders = [&folders](const std::string& key) {
    for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1))
      folders.insert(key.substr(0, at));
  };
  const std::string patchArchive = InstallationPathKey(kPatchArchiveName);
  addFolders(patchArchive);
  for (const std::string& key : keys)
    addFolders(key);
  // Runs only once all folders are gathered, so a file is found whether it comes before or after
  // the path beneath it.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The patch archive is not in keys, so a path that uses it as a folder needs its own test.
    if (folders.count(keys[i]) != 0 || keys[i].starts_with(patchArchive + "/")) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

}  // namespace package
