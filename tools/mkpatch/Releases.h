// The older releases a patch is made against (mkpatch --from): which data version each folder
// holds, whether together they serve every version the patch's range promises, and which of
// their files the new release no longer has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/journal/JournalFormat.h"
#include "package/PackageFormat.h"

namespace mkpatch {

struct Release {
  uint32_t version = 0;
  std::filesystem::path folder;  // the release's tree, laid out as the new release's
};

// The release a --from value names: "VERSION=DIR" when the text before the first '=' is a whole
// number (digits only), otherwise the whole text is the folder of release `newVersion` - 1, as a
// plain --from always meant. Throws std::invalid_argument, saying why, for a VERSION above the
// largest data version or an empty DIR.
Release ParseRelease(const std::string& text, uint32_t newVersion);

// Why the patch cannot be made from `releases` for the range `minVersion` <= V < `newVersion`, or
// nothing; sorts `releases` by version. Refused: a release outside the range, two folders for one
// release, and, without `fallback`, a range that reaches below the lowest release given (its
// installations would hold files nothing was compared with).
std::optional<std::string> RangeRefusal(std::vector<Release>& releases, uint32_t minVersion,
                                        uint32_t newVersion, bool fallback);

// "500, 501, 502": versions as the report lists them.
std::string VersionList(const std::vector<uint32_t>& versions);

// The key under which the installation finds a stored path: an archive name ("Data/", "Client/")
// as the archive compares names, any other path as Windows reads it. Two paths with one key are
// one file to the patcher; empty for a path Windows cannot read as a file.
std::string FileKey(const std::string& stored);

// A file that some older release holds and the new one does not.
struct Removal {
  std::string stored;              // as the package stores it (GBK)
  std::string shown;               // relative to the release folder, UTF-8, '/' between folders
  std::vector<uint32_t> versions;  // the releases that hold it, ascending
};

// An update writes each plain file (outside Data/ and Client/) under a staging name and lists
// those names, and the plain files it removes, in its journal, which holds at most `limit` of
// them: why a patch of these records and removals would be refused by every installation, if it
// would. Plain files are counted as Windows reads names, each once.
std::optional<std::string> StagedFilesRefusal(const std::vector<package::DirectoryRecord>& records,
                                              const std::vector<Removal>& removals,
                                              std::size_t limit = journal_format::kMaxStagedFiles);

// The files of `releases` whose key (FileKey) no file of the new release (`newStoredPaths`) has,
// each once, under the spelling of the newest release that holds it, sorted by stored path: a file
// renamed only in letter case is no removal. A file link counts as the file it leads to, a link
// that leads nowhere or to no regular file as no file. Throws std::runtime_error naming the file or
// folder: a link to a folder (its files would be compared with the new release's but never
// removed), a folder that cannot be read, or a removed file whose name no package can store or no
// patcher would remove (InputCheck.h's rules for a file's name).
std::vector<Removal> FindRemovals(const std::vector<Release>& releases,
                                  const std::vector<std::string>& newStoredPaths);

}  // namespace mkpatch
