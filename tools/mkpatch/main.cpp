// mkpatch: builds a patch, a copy of the updater stub with a package of files appended.
//
//   mkpatch --stub STUB --new N --min N -o OUT DIR
//
// Every file below DIR is packed under its path relative to DIR ('/' separators, sorted, zlib
// level 9). The package applies to installations whose data version V has MIN <= V < NEW.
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
#include <vector>

#include "package/PackageWriter.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "tools/mkpatch/InputCheck.h"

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
    "in letter case. Each option is given once.\n"
    "\n"
    "options:\n"
    "  --stub STUB   the updater program to copy\n"
    "  --new N       the data version the installation has after the update\n"
    "  --min N       the lowest installed data version the update applies to\n"
    "  -o OUT        the patch to write (replaced if it exists; it keeps the stub's run bit)\n"
    "  --help        show this text\n";

class UsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string stub, out, dir;
  uint32_t newVersion = 0, minVersion = 0;
};

uint32_t ParseVersion(const std::string& option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || text[0] == '-' || errno == ERANGE || value > 0x7FFFFFFFull) {
    throw UsageError(option + " takes a whole number from 0 to 2147483647, not '" + text + "'");
  }
  return static_cast<uint32_t>(value);
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  std::optional<uint32_t> newVersion, minVersion;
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
  options.dir = positional[0];
  options.newVersion = *newVersion;
  options.minVersion = *minVersion;
  return options;
}

struct SourceFile {
  std::string storedPath;  // as stored in the package (GBK bytes)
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
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->is_directory(error)) continue;
    if (!it->is_regular_file(error)) {
      throw std::runtime_error("cannot read " + it->path().string() + ": not a regular file");
    }
    mkpatch::InputFile input;
    input.shown = fs::relative(it->path(), dir).generic_string();
    input.stored = platform::Utf8ToGbk(input.shown);
    input.size = it->file_size(error);
    if (error) break;
    if (auto refusal = mkpatch::RefusalOf(input)) throw std::runtime_error(*refusal);
    files.push_back({input.stored, it->path()});
    inputs.push_back(std::move(input));
  }
  if (error) throw std::runtime_error("cannot read the folder " + dir + ": " + error.message());
  if (files.empty()) throw std::runtime_error("the folder " + dir + " holds no files to pack");
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.storedPath < b.storedPath; });
  // Sorted too, so that a refusal names the same files on every run.
  std::sort(inputs.begin(), inputs.end(),
            [](const auto& a, const auto& b) { return a.stored < b.stored; });
  if (auto refusal = mkpatch::RefusalOf(inputs)) throw std::runtime_error(*refusal);
  return files;
}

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
  RefuseSignedStub(platform::SystemFileSystem(), options.stub);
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
  if (fs::exists(options.out, error) && fs::equivalent(options.out, options.stub, error)) {
    throw std::runtime_error("the output must not be the stub itself");
  }
  platform::File out;
  if (!out.Open(options.out, modeCreate | modeWrite | shareExclusive)) {
    throw std::runtime_error("cannot create " + options.out);
  }
  try {
    CopyStub(options.stub, out);
    PackageWriter writer(out, 9);
    for (const SourceFile& file : files) {
      platform::File source;
      if (!source.Open(file.onDisk.string(), modeRead | shareDenyNone)) {
        throw std::runtime_error("cannot read " + file.onDisk.string());
      }
      writer.AddFile(file.storedPath, source);
    }
    writer.Finish(options.newVersion, options.minVersion);
    out.Close();
  } catch (...) {
    out.Close();
    fs::remove(options.out, error);
    throw;
  }
  fs::permissions(options.out, fs::status(options.stub).permissions(), fs::perm_options::replace,
                  error);
  std::cout << "wrote " << options.out << ": " << files.size() << " file"
            << (files.size() == 1 ? "" : "s") << ", versions " << options.minVersion << " to "
            << options.newVersion << "\n";
}

}  // namespace

int main(int argc, char** argv) {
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
