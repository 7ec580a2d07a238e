// mkpatch: builds a patch, a copy of the updater stub with a package of files appended.
//
//   mkpatch --stub STUB --new N --min N -o OUT [--from [VERSION=]OLD ... [--fallback]] DIR
//
// Every file below DIR is packed under its path relative to DIR ('/' separators, sorted, zlib
// level 9). The package applies to installations whose data version V has MIN <= V < NEW. With
// --from, files that did not change since the older releases given are left out, changed files
// may go in as deltas, and files those releases hold and DIR does not are removed
// (tools/mkpatch/DeltaPack.h, tools/mkpatch/Releases.h).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "package/PackageFormat.h"
#include "package/PackageWriter.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tools/DataVersion.h"
#include "tools/mkpatch/DeltaPack.h"
#include "tools/mkpatch/InputCheck.h"
#include "tools/mkpatch/Releases.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::open_flags;

const char kUsage[] =
    "usage: mkpatch --stub STUB --new N --min N -o OUT DIR\n"
    "\n"
    "Builds the patch OUT: a copy of the updater STUB with every file below DIR packed behind it.\n"
    "The patch updates installations whose data version V has MIN <= V < NEW, and leaves them at\n"
    "version NEW. Files are stored under their path relative to DIR, with '/' separators, in "
    "sorted\n"
    "order, each compressed with zlib at level 9. A stored path holds at most 119 bytes.\n"
    "Refused, with nothing written: OUT inside DIR, a file of 2 GiB or more (or, under Data/ or\n"
    "Client/, more than the patch archive holds), a '\\' in a name, and paths that differ only\n"
    "in letter case. Each option but --from is given once.\n"
    "\n"
    "options:\n"
    "  --stub STUB   the updater program to copy\n"
    "  --new N       the data version the installation has after the update\n"
    "  --min N       the lowest installed data version the update applies to\n"
    "  -o OUT        the patch to write (replaced if it exists; it keeps the stub's run bit)\n"
    "  --from [VERSION=]OLD\n"
    "                an older release's folder (same layout as DIR), once per release the patch\n"
    "                is made against; without VERSION= it is release NEW - 1. Files the same in\n"
    "                every release given are left out; a file some of them lack is packed whole;\n"
    "                a changed file is packed as zstd deltas, one per distinct older version of\n"
    "                it, when each is smaller than the whole file, else whole; a file a release\n"
    "                holds and DIR does not (letter case ignored) is removed by the update. One\n"
    "                line per entry says which, with its sizes and the releases it serves. An\n"
    "                installation must hold one of a file's older versions, or the new one, or\n"
    "                the update refuses, naming the file. Each VERSION lies from MIN to NEW - 1,\n"
    "                and every version from MIN to NEW - 1 must be given unless --fallback is:\n"
    "                the range is a promise. Needs a stub that applies deltas; several\n"
    "                releases, --fallback or a removal need one that applies release packages.\n"
    "  --fallback    with --from: behind every file's deltas also a whole copy, for an\n"
    "                installation that holds none of their older versions (and so versions of\n"
    "                the range may be left out of --from; a file left out as the same in every\n"
    "                release given is taken to be the same in those versions too)\n"
    "  --level N     zstd level of the deltas, 1 to 22 (default 9)\n"
    "  --delta-max M largest file, old or new, in MiB, packed as a delta (default and at most\n"
    "                1024). Applying a delta maps the old file and decodes into scratch space on\n"
    "                the installation's disk, so it needs about the new file's size free there.\n"
    "                Making one takes about 5 times the file's size in memory; files are made\n"
    "                into deltas at once only as far as 8 GiB allows\n"
    "  --threads N   files compared and compressed at once (default: every core)\n"
    "  --help        show this text\n";
// The text states the longest stored path in words.
static_assert(package_format::kMaxStoredPathLength == 119);

// Marks a fault in the call itself, as opposed to one in the files. main tells the two apart by
// this type, so the choice between it and a plain std::runtime_error also chooses the exit code.
class UsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A call that ParseArguments has checked: stub and out are not empty, and minVersion is below
// newVersion. Whether the folders and the stub exist is left to BuildPatch.
struct Options {
  std::string stub, out, dir;
  uint32_t newVersion = 0, minVersion = 0;
  // Its presence selects the path through BuildPatch: without it every file is packed whole.
  std::optional<mkpatch::DeltaOptions> delta;  // with --from
};

// Accepts a decimal number only if strtoll consumes the whole text: "5x" stops at the 'x' and is
// refused. An empty text would also leave `end` on the terminator, so it is tested on its own.
// errno is cleared first because strtoll sets it on overflow but does not reset it on success.
// Both bounds are included.
int ParseNumber(const std::string& option, const std::string& text, int low, int high) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high) {
    throw UsageError(option + " takes a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  }
  // Cannot lose digits: the value lies between two ints by now.
  return static_cast<int>(value);
}

uint32_t ParseVersion(const std::string& option, const std::string& text) {
  const std::optional<uint32_t> version = tools::ParseDataVersion(text);
  if (!version) {
    throw UsageError(option + " takes a whole number from 0 to " +
                     std::to_string(tools::kMaxDataVersion) + ", not '" + text + "'");
  }
  return *version;
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  std::optional<uint32_t> newVersion, minVersion;
  std::vector<std::string> from;
  bool fallback = false;
  std::optional<int> level, deltaMax, threads;
  std::vector<std::string> positional;
  std::set<std::string> given;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      // Which of two values was meant cannot be told: refuse rather than take the last.
      if (!given.insert(arg).second) throw UsageError(arg + " is given twice");
      return argv[++i];
    };
    if (arg == "--stub") {
      options.stub = value();
    } else if (arg == "--new") {
      newVersion = ParseVersion(arg, value());
    } else if (arg == "--min") {
      minVersion = ParseVersion(arg, value());
    } else if (arg == "-o") {
      options.out = value();
    } else if (arg == "--from") {
      given.erase(arg);  // once per release
      from.push_back(value());
    } else if (arg == "--fallback") {
      if (!given.insert(arg).second) throw UsageError(arg + " is given twice");
      fallback = true;
    } else if (arg == "--level") {
      level = ParseNumber(arg, value(), 1, 22);
    } else if (arg == "--delta-max") {
      deltaMax = ParseNumber(arg, value(), 0, static_cast<int>(package::kMaxDeltaFileSize >> 20));
    } else if (arg == "--threads") {
      threads = ParseNumber(arg, value(), 1, 256);
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (options.stub.empty()) throw UsageError("--stub is missing");
  if (!newVersion) throw UsageError("--new is missing");
  if (!minVersion) throw UsageError("--min is missing");
  if (options.out.empty()) throw UsageError("-o is missing");
  if (positional.size() != 1) throw UsageError("name exactly one folder to pack");
  if (*minVersion >= *newVersion) {
    throw UsageError("--min must be below --new: no installation could take this patch");
  }
  if (from.empty() && (level || deltaMax || threads || fallback)) {
    throw UsageError(
        "--level, --delta-max, --threads and --fallback apply to deltas: give --from too");
  }
  if (!from.empty()) {
    mkpatch::DeltaOptions delta;
    try {
      for (const std::string& text : from)
        delta.releases.push_back(mkpatch::ParseRelease(text, *newVersion));
    } catch (const std::invalid_argument& e) {
      throw UsageError(e.what());
    }
    if (auto refusal = mkpatch::RangeRefusal(delta.releases, *minVersion, *newVersion, fallback)) {
      throw UsageError(*refusal);
    }
    delta.fallback = fallback;
    if (level) delta.level = *level;
    if (deltaMax) delta.deltaMax = uint64_t(*deltaMax) << 20;
    delta.threads = threads ? *threads : std::max(1u, std::thread::hardware_concurrency());
    options.delta = delta;
  }
  options.dir = positional[0];
  options.newVersion = *newVersion;
  options.minVersion = *minVersion;
  return options;
}

struct SourceFile {
  std::string storedPath;  // as stored in the package (GBK bytes)
  // The path as the walk yields it: it starts with DIR as given, so it stays relative if DIR was.
  fs::path onDisk;
};

// Every regular file below `dir`, sorted by stored path. Throws std::runtime_error, naming the
// file, for one that cannot be packed (see InputCheck.h).
std::vector<SourceFile> CollectFiles(const std::string& dir) {
  std::error_code error;
  if (!fs::is_directory(dir, error))
    throw std::runtime_error("the folder " + dir + " does not exist");
  std::vector<SourceFile> files;
  std::vector<mkpatch::InputFile> inputs;
  // A step that fails ends the loop with `error` still set, and the check behind the loop turns
  // that into an exception. Without that check a folder read halfway would give a patch that lacks
  // files.
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::end(it);
       it.increment(error)) {
    // A link would be packed under a path that is not its target's, or, for a folder, not at
    // all (the walk does not enter it): every file of the patch is one that lies below the
    // folder under its own path.
    if (it->is_symlink(error)) {
      // If the link's text cannot be read, the message shows an empty target; the refusal itself
      // still stands.
      std::error_code ignored;
      throw std::runtime_error("cannot pack " + it->path().string() + ": it is a link (to " +
                               fs::read_symlink(it->path(), ignored).string() +
                               "); copy the file or folder it leads to in its place");
    }
    // The iterator enters the folder by itself. Folders leave no entry of their own, so an empty
    // one does not appear in the patch.
    if (it->is_directory(error)) continue;
    if (!it->is_regular_file(error)) {
      throw std::runtime_error("cannot read " + it->path().string() + ": not a regular file");
    }
    mkpatch::InputFile input;
    input.shown = fs::relative(it->path(), dir).generic_string();
    input.stored = platform::Utf8ToGbk(input.shown);
    input.size = it->file_size(error);
    if (error) break;
    // Judges one file at a time, during the walk. Clashes between two paths can be seen only when
    // the list is complete, so they are checked after the loop.
    if (auto refusal = mkpatch::RefusalOf(input)) throw std::runtime_error(*refusal);
    files.push_back({input.stored, it->path()});
    inputs.push_back(std::move(input));
  }
  if (error) throw std::runtime_error("cannot read the folder " + dir + ": " + error.message());
  if (files.empty()) throw std::runtime_error("the folder " + dir + " holds no files to pack");
  // Compares the bytes of the GBK path, so capitals come before small letters: "Data/x" sorts
  // before "a/z".
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.storedPath < b.storedPath; });
  // Sorted too, so that a refusal names the same files on every run.
  std::sort(inputs.begin(), inputs.end(),
            [](const auto& a, const auto& b) { return a.stored < b.stored; });
  if (auto refusal = mkpatch::RefusalOf(inputs)) throw std::runtime_error(*refusal);
  return files;
}

// Every regular file below `dir`, for the look for a second name of one of them; a folder that
// cannot be read yields what was read of it.
std::vector<fs::path> RegularFilesBelow(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::end(it);
       it.increment(error)) {
    // Follows a link to a file, unlike CollectFiles, which refuses it: here the files are only
    // compared with the output, not packed.
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  return files;
}

// Whether `inner` lies below `outer` (links followed, both existing folders).
bool FolderHolds(const fs::path& outer, const fs::path& inner) {
  std::error_code error;
  const fs::path a = fs::canonical(outer, error);
  if (error) return false;
  const fs::path b = fs::canonical(inner, error);
  if (error || a == b) return false;
  const auto [end, ignored] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return end == a.end();
}

// Writes the stub from the output's current position, so it has to run while the output is still
// empty.
void CopyStub(const std::string& stubPath, platform::File& out) {
  platform::File stub;
  if (!stub.Open(stubPath, modeRead | shareDenyNone)) {
    throw std::runtime_error("cannot open the stub " + stubPath);
  }
  std::vector<char> buffer(1 << 20);
  while (std::size_t n = stub.Read(buffer.data(), buffer.size()))
    out.Write(buffer.data(), n);
}

void BuildPatch(const Options& options) {
  package::RefuseSignedStub(platform::SystemFileSystem(), options.stub);
  std::vector<SourceFile> files = CollectFiles(options.dir);
  std::vector<fs::path> onDisk;
  for (const SourceFile& file : files)
    onDisk.push_back(file.onDisk);
  if (mkpatch::OutputIsInside(options.out, options.dir, onDisk)) {
    throw UsageError("-o " + options.out + " is inside the folder " + options.dir +
                     " being packed (or another name of a file in it), so the patch would pack "
                     "itself; write it elsewhere");
  }
  std::error_code error;
  std::vector<mkpatch::Removal> removals;
  if (options.delta) {
    for (const mkpatch::Release& release : options.delta->releases) {
      const std::string folder = release.folder.string();
      if (!fs::is_directory(release.folder, error)) {
        throw UsageError("the folder " + folder + " given to --from does not exist");
      }
      // An older release is read as the deltas' bases while the patch is written: writing the
      // patch over one of its files would make deltas against the patch's own bytes.
      if (mkpatch::OutputIsInside(options.out, release.folder, RegularFilesBelow(release.folder))) {
        throw UsageError("-o " + options.out + " is inside the folder " + folder +
                         " given to --from (or another name of a file in it), which the patch is "
                         "made against; write it elsewhere");
      }
    }
    // One folder given twice (a typo in a version) would pass for two releases holding the same
    // files, and installations of the release left out would be told to reinstall the game.
    const auto& given = options.delta->releases;
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (fs::equivalent(given[i].folder, options.dir, error)) {
        throw UsageError("the folder " + given[i].folder.string() + " given to --from for " +
                         std::to_string(given[i].version) + " is the new release's own");
      }
      // A release folder that holds the new release, or lies inside it, would be compared file
      // by file with the wrong files: everything of one looks removed from the other.
      if (FolderHolds(given[i].folder, options.dir) || FolderHolds(options.dir, given[i].folder)) {
        throw UsageError("the folder " + given[i].folder.string() + " given to --from for " +
                         std::to_string(given[i].version) + " and the new release's folder " +
                         options.dir + " lie one inside the other");
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (fs::equivalent(given[i].folder, given[j].folder, error)) {
          throw UsageError("--from gives one folder, " + given[j].folder.string() + ", for both " +
                           std::to_string(given[j].version) + " and " +
                           std::to_string(given[i].version) + ": give each release its own");
        }
      }
    }
    if (!mkpatch::StubAppliesDeltas(options.stub)) {
      throw std::runtime_error("the stub " + options.stub +
                               " cannot apply delta entries (it was built before them): use a "
                               "newer stub, or leave out --from");
    }
    std::vector<std::string> storedPaths;
    for (const SourceFile& file : files)
      storedPaths.push_back(file.storedPath);
    removals = mkpatch::FindRemovals(options.delta->releases, storedPaths);
    // Made from one release without fallback or removal, a package is never a release package:
    // each changed file has one older version, the one release's, which is not the new one.
    // Anything more may need one, which shows only once the files are compressed: the stub must
    // apply release packages before anything is written.
    const std::size_t releases = options.delta->releases.size();
    if ((releases > 1 || options.delta->fallback || !removals.empty()) &&
        !mkpatch::StubAppliesReleasePackages(options.stub)) {
      const std::string why = releases > 1              ? std::to_string(releases) + " releases"
                              : options.delta->fallback ? "--fallback"
                                                        : "removing " + removals.front().shown;
      throw std::runtime_error("the stub " + options.stub +
                               " was built before packages made from several releases (with "
                               "fallbacks and removals), which this patch needs (" +
                               why + "): use a newer stub");
    }
  }
  if (fs::exists(options.out, error) && fs::equivalent(options.out, options.stub, error)) {
    throw std::runtime_error("the output must not be the stub itself");
  }
  platform::File out;
  if (!out.Open(options.out, modeCreate | modeWrite | shareExclusive)) {
    throw std::runtime_error("cannot create " + options.out);
  }
  try {
    CopyStub(options.stub, out);
    package::PackageWriter writer(out, 9);
    if (options.delta) {
      std::vector<mkpatch::PackFile> packFiles;
      for (const SourceFile& file : files)
        packFiles.push_back({file.storedPath, file.onDisk, fs::relative(file.onDisk, options.dir)});
      const mkpatch::PackTotals totals =
          mkpatch::PackAgainstReleases(writer, packFiles, removals, *options.delta, std::cout,
                                       std::cerr, platform::StandardErrorIsTerminal());
      if (totals.files + totals.removed == 0) {
        std::string releases;
        for (const mkpatch::Release& release : options.delta->releases)
          releases += (releases.empty() ? "" : ", ") + release.folder.string();
        throw std::runtime_error("every file below " + options.dir + " is the same in " + releases +
                                 ": there is nothing to patch");
      }
      if (auto refusal = mkpatch::StagedFilesRefusal(writer.records(), removals)) {
        throw std::runtime_error(*refusal);
      }
      writer.Finish(options.newVersion, options.minVersion);
      out.Close();
      std::cout << totals.delta << " delta, " << totals.fallback << " fallback, " << totals.whole
                << " whole, " << totals.unchanged << " unchanged, " << totals.removed
                << " removed; " << totals.newBytes << " bytes of changed files packed into "
                << totals.packedBytes << "\n";
      files.resize(totals.files);
    } else {
      for (const SourceFile& file : files) {
        platform::File source;
        if (!source.Open(file.onDisk.string(), modeRead | shareDenyNone)) {
          throw std::runtime_error("cannot read " + file.onDisk.string());
        }
        writer.AddFile(file.storedPath, source);
      }
      if (auto refusal = mkpatch::StagedFilesRefusal(writer.records(), {})) {
        throw std::runtime_error(*refusal);
      }
      writer.Finish(options.newVersion, options.minVersion);
      out.Close();
    }
  } catch (...) {
    out.Close();
    fs::remove(options.out, error);
    throw;
  }
  fs::permissions(options.out, fs::status(options.stub).permissions(), fs::perm_options::replace,
                  error);
  std::cout << "wrote " << options.out << ": " << files.size() << " file"
            << (files.size() == 1 ? "" : "s");
  if (!removals.empty()) {
    std::cout << " and " << removals.size() << " removal" << (removals.size() == 1 ? "" : "s");
  }
  std::cout << ", versions " << options.minVersion << " to " << options.newVersion << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for ahead of the parsing, so help appears even when required options are missing.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
  }
  try {
    BuildPatch(ParseArguments(argc, argv));
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "mkpatch: " << e.what() << "\n(see mkpatch --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mkpatch: " << e.what() << "\n";
    return 1;
  }
}
