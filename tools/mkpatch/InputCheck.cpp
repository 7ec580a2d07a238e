/*
 * Turns down input that could not be stored or installed under its own name, answering with a
 * sentence for the user, or nothing when the input passes. One overload of RefusalOf judges a file
 * alone, the other looks for clashes between files. The second relies on `stored` being the GBK
 * form of `shown`, which the first establishes. OutputIsInside is independent of both and looks at
 * the disk rather than at names.
 */
#include "tools/mkpatch/InputCheck.h"

#include <algorithm>
#include <map>

#include "archive/ArchiveFormat.h"
#include "archive/NameKey.h"
#include "package/ArchiveRouting.h"
#include "package/InstallationPaths.h"
#include "package/PackageFormat.h"
#include "platform/Text.h"
#include "platform/WindowsNames.h"

namespace mkpatch {

namespace fs = std::filesystem;

uint64_t LargestArchiveFile() {
  return static_cast<uint64_t>(archive_format::kMaxEnd) - archive_format::kDataStart;
}

std::optional<std::string> RefusalOf(const InputFile& file) {
  // Comes first because the checks below read `stored` and are only meaningful once it matches
  // `shown`.
  if (platform::Utf8ToGbkExactly(file.shown) != file.stored) {
    return "the name " + file.shown + " cannot be stored: it has characters outside GBK";
  }
  // Counts GBK bytes, so a Chinese character takes two; a path of exactly the limit passes.
  if (file.stored.size() > package_format::kMaxStoredPathLength) {
    return "the path " + file.shown + " is " + std::to_string(file.stored.size()) +
           " bytes long; a stored path holds at most " +
           std::to_string(package_format::kMaxStoredPathLength);
  }
  // Searches the UTF-8 form because the second byte of a GBK character can equal '\\', which would
  // refuse valid names.
  if (file.shown.find('\\') != std::string::npos) {
    return "the name " + file.shown +
           " holds a '\\', which the updater reads as a folder separator: the file would land "
           "under another path";
  }
  // The files land on Windows under these names, in the installation and in the test mode's
  // unpack (which writes the archive's files as plain files too): each must be a name Windows
  // holds as it is, and none may be taken for a file of the updater's own.
  const platform::WindowsNameFault fault = platform::ReadWindowsPath(file.stored).fault;
  if (fault != platform::WindowsNameFault::none) {
    return "the name " + file.shown + " cannot be a file on Windows: it " +
           std::string(platform::DescribeFault(fault));
  }
  if (platform::HasTrailingDotOrBlank(file.stored)) {
    return "the path " + file.shown +
           " has a name ending in a dot or a blank, which Windows drops: the file would land "
           "under another name";
  }
  if (!package::IsArchiveBound(file.stored) && package::IsPatcherFile(file.stored)) {
    return "the name " + file.shown +
           " is one the updater keeps for itself (an archive, its journal or a staging file "
           "ending in .updating): the update would refuse the patch";
  }
  if (file.size >= kFileLimit) {
    return "the file " + file.shown + " is " + std::to_string(file.size) +
           " bytes; a package holds files below 2 GiB (2147483648 bytes)";
  }
  if (package::IsArchiveBound(file.stored) && file.size > LargestArchiveFile()) {
    return "the file " + file.shown + " is " + std::to_string(file.size) +
           " bytes; it goes into the patch archive, whose files hold at most " +
           std::to_string(LargestArchiveFile()) + " bytes";
  }
  return std::nullopt;
}

std::optional<std::string> RefusalOf(const std::vector<InputFile>& files) {
  std::map<std::string, const InputFile*> fileKeys;
  std::map<std::string, std::string> folderKeys;  // key of a folder to the folder as shown
  for (const InputFile& file : files) {
    // A failed emplace leaves the earlier file in place, so `twin` names it; an exact duplicate
    // path ends up here too.
    const auto [twin, isNew] = fileKeys.emplace(archive::NameKey(file.stored), &file);
    if (!isNew) {
      return "the paths " + twin->second->shown + " and " + file.shown +
             " differ only in letter case; the archive and Windows keep one file for both, so "
             "one would replace the other";
    }
    // Each '/' ends one parent folder: "Data/a/b.dat" gives "Data" and "Data/a". A GBK trail byte
    // is never '/', so no character is split.
    for (std::size_t at = file.stored.find('/'); at != std::string::npos;
         at = file.stored.find('/', at + 1)) {
      // The two encodings differ in length: a folder of two Chinese characters is 4 bytes in GBK
      // but 6 in UTF-8, so the cut in `shown` needs its own offset.
      const std::size_t shownAt = platform::GbkToUtf8(file.stored.substr(0, at)).size();
      folderKeys.emplace(archive::NameKey(file.stored.substr(0, at)),
                         file.shown.substr(0, shownAt));
    }
  }
  // Runs after all folders are collected, since a file may be listed before the folder it clashes
  // with.
  for (const auto& [key, file] : fileKeys) {
    const auto folder = folderKeys.find(key);
    if (folder != folderKeys.end()) {
      return "the file " + file->shown + " has the name of the folder " + folder->second +
             " in other letter case; Windows cannot hold both";
    }
  }
  return std::nullopt;
}

bool OutputIsInside(const fs::path& out, const fs::path& dir, const std::vector<fs::path>& files) {
  std::error_code error;
  const fs::path whereOut = fs::weakly_canonical(fs::absolute(out), error);
  const fs::path whereDir = fs::weakly_canonical(fs::absolute(dir), error);
  if (!error) {
    // Compares whole path elements, so "/a/package" is not taken to lie inside "/a/pack", as a
    // text prefix would suggest.
    const auto [d, o] =
        std::mismatch(whereDir.begin(), whereDir.end(), whereOut.begin(), whereOut.end());
    // A trailing separator of the folder leaves an empty last element.
    if (d == whereDir.end() || (std::next(d) == whereDir.end() && d->empty())) return true;
  }
  // Only an existing output can be a hard link to an input; a failed comparison counts as no
  // match.
  if (!fs::exists(out, error)) return false;
  return std::any_of(files.begin(), files.end(), [&out](const fs::path& file) {
    std::error_code ignored;
    return fs::equivalent(file, out, ignored);
  });
}

}  // namespace mkpatch
