/*
 * Works out which older releases a patch is made against and what it must delete from them. The
 * --from texts become Release values, which are then sorted and checked against the promised
 * version range. The sorted list drives a walk of the release folders that collects the files the
 * new release lacks. Those removals, together with the records of the package, are finally counted
 * against the limit of one update. Problems with the range or the count come back as text for the
 * caller to throw, while bad --from values and unusable folders or names throw here.
 */
#include "tools/mkpatch/Releases.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "archive/NameKey.h"
#include "package/ArchiveRouting.h"
#include "package/InstallationPaths.h"
#include "platform/Text.h"
#include "tools/DataVersion.h"
#include "tools/mkpatch/InputCheck.h"

namespace mkpatch {

namespace fs = std::filesystem;

namespace {

// "500", "500 and 501", "500, 501 and 502"; a longer run of versions as "490 to 501".
std::string InWords(const std::vector<uint32_t>& versions, bool consecutive) {
  if (consecutive && versions.size() > 3) {
    return std::to_string(versions.front()) + " to " + std::to_string(versions.back());
  }
  std::string text;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // The last item is joined with "and", the ones before it with commas: 500, 501, 502 gives
    // "500, 501 and 502".
    if (i != 0) text += i + 1 == versions.size() ? " and " : ", ";
    text += std::to_string(versions[i]);
  }
  return text;
}

std::string RangeInWords(uint32_t low, uint32_t high) {
  return low == high ? "version " + std::to_string(low)
                     : "versions " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

Release ParseRelease(const std::string& text, uint32_t newVersion) {
  // Only the first '=' splits the text, so "500=a=b" is release 500 in the folder "a=b". Without
  // any '=', find gives npos and `number` is the whole text, which is why `numbered` tests for
  // npos first: a folder called "500" stays a folder.
  const std::size_t equals = text.find('=');
  const std::string number = text.substr(0, equals);
  const bool numbered =
      equals != std::string::npos && !number.empty() &&
      std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!numbered) {
    if (text.empty()) throw std::invalid_argument("--from names no folder");
    // Needs newVersion of at least 1, or the subtraction wraps around. ParseArguments ensures this
    // by refusing --min >= --new before it calls here.
    return {newVersion - 1, text};
  }
  // The text is all digits by now, but the number may still be above the largest data version.
  const std::optional<uint32_t> version = tools::ParseDataVersion(number);
  if (!version) {
    throw std::invalid_argument("--from " + text +
                                ": a release's version is a whole number from 0 to " +
                                std::to_string(tools::kMaxDataVersion));
  }
  if (equals + 1 == text.size()) {
    throw std::invalid_argument("--from " + text + " names no folder for release " + number);
  }
  return {*version, text.substr(equals + 1)};
}

std::optional<std::string> RangeRefusal(std::vector<Release>& releases, uint32_t minVersion,
                                        uint32_t newVersion, bool fallback) {
  // The checks below and FindRemovals rely on this ascending order. A stable sort keeps two
  // folders of one version in the order they were given, so the message names them in that order.
  std::stable_sort(releases.begin(), releases.end(),
                   [](const Release& a, const Release& b) { return a.version < b.version; });
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const Release& release = releases[i];
    if (release.version < minVersion || release.version >= newVersion) {
      return "--from gives release " + std::to_string(release.version) + " (" +
             release.folder.string() +
             "), outside what this patch updates: " + RangeInWords(minVersion, newVersion - 1) +
             " (--min to --new less one)";
    }
    // Sorting has put equal versions side by side, so comparing neighbours finds every duplicate.
    if (i != 0 && releases[i - 1].version == release.version) {
      return "--from gives release " + std::to_string(release.version) + " twice (" +
             releases[i - 1].folder.string() + " and " + release.folder.string() +
             "; a --from without VERSION= is release " + std::to_string(newVersion - 1) +
             ", --new less one): give each release once";
    }
  }
  // Every version of the range needs its release: one missing below the lowest given, between
  // two, or above the highest would be left with a file it does not hold (refused, told to
  // reinstall) or, where a file changed only in that release, silently keep it.
  if (releases.empty() || fallback) return std::nullopt;
  std::vector<uint32_t> given;
  std::vector<std::pair<uint32_t, uint32_t>> missing;  // runs of versions, first to last
  // The lowest version not yet accounted for. With --min 498, --new 503 and releases 500 and 501,
  // release 500 leaves the run 498 to 499 and moves `next` to 501, release 501 leaves none and
  // moves it to 502, and the check after the loop adds 502 alone.
  uint32_t next = minVersion;
  for (const Release& release : releases) {
    given.push_back(release.version);
    if (release.version > next) missing.emplace_back(next, release.version - 1);
    next = release.version + 1;
  }
  // The loop sees only gaps in front of a release, so the one above the highest release is added
  // here.
  if (next < newVersion) missing.emplace_back(next, newVersion - 1);
  if (missing.empty()) return std::nullopt;
  std::string runs;
  bool several = false;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const auto [first, last] = missing[i];
    if (i != 0) runs += i + 1 == missing.size() ? " and " : ", ";
    runs += std::to_string(first);
    // A run of two reads "498 and 499", a longer one "498 to 501", and a single version stands
    // alone.
    if (last > first) runs += (last == first + 1 ? " and " : " to ") + std::to_string(last);
    // True once more than one version is missing, in one run or in several; it picks "them" over
    // "it" in the message.
    several = several || last > first || i != 0;
  }
  return "--min " + std::to_string(minVersion) + " and --new " + std::to_string(newVersion) +
         " promise " + RangeInWords(minVersion, newVersion - 1) + ", but only " +
         InWords(given, false) + (given.size() == 1 ? " was" : " were") +
         " given with --from: " + runs + " cannot be served; give " + (several ? "them" : "it") +
         " with --from VERSION=DIR, narrow the range, or add --fallback";
}

std::string VersionList(const std::vector<uint32_t>& versions) {
  std::string text;
  for (const uint32_t version : versions)
    text += (text.empty() ? "" : ", ") + std::to_string(version);
  return text;
}

// The prefixes keep archive names and plain paths apart in one map, and FindRemovals tests for
// "file " to pick out the plain ones. An unreadable plain path stays empty, without a prefix, so
// callers can test for it.
std::string FileKey(const std::string& stored) {
  if (package::IsArchiveBound(stored)) return "archive " + archive::NameKey(stored);
  const std::string key = package::InstallationPathKey(stored);
  return key.empty() ? std::string() : "file " + key;
}

// Expects `releases` in ascending order, as RangeRefusal leaves them; both the recorded spelling
// and the order of `versions` depend on it.
std::vector<Removal> FindRemovals(const std::vector<Release>& releases,
                                  const std::vector<std::string>& newStoredPaths) {
  std::map<std::string, std::string> kept;  // key -> stored path of a file of the new release
  for (const std::string& stored : newStoredPaths)
    kept.emplace(FileKey(stored), stored);
  std::map<std::string, Removal> removals;  // by key
  // The newest release first: its spelling of a name is the one recorded.
  for (auto release = releases.rbegin(); release != releases.rend(); ++release) {
    std::error_code error;
    std::vector<std::string> shownPaths;
    // An error ends the loop instead of throwing, and the check behind the loop turns it into a
    // message that names the release folder.
    for (auto it = fs::recursive_directory_iterator(release->folder, error);
         !error && it != fs::end(it); it.increment(error)) {
      // The directory iterator does not enter linked folders by default, so the files behind such
      // a link would be missed without a word.
      if (it->is_symlink(error) && it->is_directory(error)) {
        std::error_code ignored;
        throw std::runtime_error(
            "cannot compare with " + it->path().string() + ": it is a link to a folder (" +
            fs::read_symlink(it->path(), ignored).string() +
            "), whose files would never be removed; copy the folder in its place");
      }
      if (it->is_regular_file(error)) {
        shownPaths.push_back(fs::relative(it->path(), release->folder).generic_string());
      }
    }
    if (error) {
      throw std::runtime_error("cannot read the folder " + release->folder.string() + ": " +
                               error.message());
    }
    // The order in which a folder lists its files is unspecified; sorting makes the recorded
    // spelling and the first refusal the same on every run.
    std::sort(shownPaths.begin(), shownPaths.end());
    for (const std::string& shown : shownPaths) {
      const std::string stored = platform::Utf8ToGbk(shown);
      const std::string key = FileKey(stored);
      // Files the new release still has are skipped before their names are checked, so a bad name
      // matters only for a file that would be removed. An empty key never counts as a match, even
      // if `kept` holds one.
      if (!key.empty() && kept.count(key) != 0) continue;
      // The size is given as 0 because a removal carries no contents. An empty key is refused even
      // when RefusalOf has no objection, and then the fallback text is used.
      if (auto refusal = RefusalOf(InputFile{shown, stored, 0}); refusal || key.empty()) {
        throw std::runtime_error("cannot remove " + shown + ", which release " +
                                 std::to_string(release->version) +
                                 " holds and the new release does not: " +
                                 refusal.value_or("Windows cannot read its name"));
      }
      // Creates an empty entry the first time a key is seen; the empty `stored` below marks it as
      // new, so spellings from older releases do not replace the first.
      Removal& removal = removals[key];
      if (removal.stored.empty()) {
        removal.stored = stored;
        removal.shown = shown;
      }
      // Releases come newest first; one release may spell a name twice (a tree made on Linux).
      if (removal.versions.empty() || removal.versions.front() != release->version) {
        // Inserting at the front turns the newest-first walk into an ascending list: 501, then
        // 500, then 499 ends as 499, 500, 501.
        removal.versions.insert(removal.versions.begin(), release->version);
      }
    }
  }
  // A plain file removed where the new release has a folder of its name, or the other way
  // round, cannot be: removals happen only after the update's commit, so the new file (or the
  // folder the new file needs) would still find the old one in its place.
  for (const auto& [removedKey, removal] : removals) {
    // Only plain files are checked for a clash between a file and a folder; archive names are
    // passed over.
    if (!removedKey.starts_with("file ")) continue;
    // Keys that share a prefix are adjacent in the map, so the first key at or after "file ui/"
    // settles whether the new release has anything below "ui". The slash keeps "file ui2" from
    // matching.
    for (auto it = kept.lower_bound(removedKey + "/"); it != kept.end(); ++it) {
      if (!it->first.starts_with(removedKey + "/")) break;
      throw std::runtime_error(
          "cannot remove the file " + removal.shown +
          ": the new release has a folder of that name (" + platform::GbkToUtf8(it->second) +
          "); a file and a folder of one name cannot take each other's place in one patch");
    }
    // The opposite case: the new release has a file "ui" where the old one had "ui/a.txt". Here
    // the kept key is the prefix, so one lookup by the removed key will not do and all kept keys
    // are tried.
    for (const auto& [keptKey, stored] : kept) {
      if (keptKey.starts_with("file ") && removedKey.starts_with(keptKey + "/")) {
        throw std::runtime_error("cannot remove " + removal.shown +
                                 ": the new release has a file (" + platform::GbkToUtf8(stored) +
                                 ") in place of its folder; a file and a folder of one name cannot "
                                 "take each other's place in one patch");
      }
    }
  }
  std::vector<Removal> sorted;
  for (auto& [key, removal] : removals)
    sorted.push_back(std::move(removal));
  // The map is ordered by key, which can differ from the order of the stored paths that callers
  // are promised.
  std::sort(sorted.begin(), sorted.end(),
            [](const Removal& a, const Removal& b) { return a.stored < b.stored; });
  return sorted;
}

std::optional<std::string> StagedFilesRefusal(const std::vector<package::DirectoryRecord>& records,
                                              const std::vector<Removal>& removals,
                                              std::size_t limit) {
  // A set of keys, so a path counts once however many records it has, and letter case or other
  // spellings with the same key add nothing.
  std::set<std::string> plain;
  for (const package::DirectoryRecord& record : records) {
    if (!package::IsArchiveBound(record.path))
      plain.insert(package::InstallationPathKey(record.path));
  }
  for (const Removal& removal : removals) {
    if (!package::IsArchiveBound(removal.stored))
      plain.insert(package::InstallationPathKey(removal.stored));
  }
  // Exactly `limit` files still pass. BuildPatch asks this after packing but before Finish, and a
  // refusal there makes it delete the unfinished output.
  if (plain.size() <= limit) return std::nullopt;
  return "the patch would write or remove " + std::to_string(plain.size()) +
         " plain files (outside Data/ and Client/), more than the " + std::to_string(limit) +
         " one update can: split it into several patches, or move files into the archive";
}

}  // namespace mkpatch
