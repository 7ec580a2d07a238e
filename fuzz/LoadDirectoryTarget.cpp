// LoadDirectory on an arbitrary file.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "package/PackageFormat.h"
#include "package/PatchPackage.h"
#include "package/delta/DeltaFormat.h"

namespace hostile {

// Writes the input to a scratch file, loads it as a package and holds the result code, footer and
// entry list against each other and the input's size. The package object is static, so each input
// is loaded over what the previous one left. A failed load must therefore have cleared the old
// entries.
void FuzzLoadDirectory(const uint8_t* data, std::size_t size) {
  const std::string path = ScratchRoot() + "/package";
  WriteScratchFile(path, data, size);
  static package::PatchPackage package(ScratchFiles(), path);
  int result = 0;
  try {
    result = package.LoadDirectory(path);
  } catch (const platform::FileError& error) {
    InvariantBroken(std::string("LoadDirectory read outside the file: ") + error.what());
  }
  switch (result) {
    case package::kResultLoaded: {
      const bool withDeltas = package::HasDeltaTable(package.footer().magic);
      if (package.footer().magic != package_format::kPackageMagic && !withDeltas) {
        InvariantBroken("loaded without the magic");
      }
      // A package with delta entries has its delta table in front of the directory.
      const uint64_t directory =
          uint64_t{package.footer().entryCount} *
          (package_format::kDirectoryRecordSize + (withDeltas ? package::kDeltaRecordSize : 0));
      // The count is widened to 64 bits before the multiplication, so a huge one cannot wrap at 32
      // bits and pass. Equality is allowed: directory and footer may fill the file.
      if (directory + package_format::kFooterSize > size)
        InvariantBroken("loaded a directory outside the file");
      if (package.entries().size() != package.footer().entryCount) {
        InvariantBroken("loaded another number of entries than the footer counts");
      }
      for (const package::PackageEntry& entry : package.entries()) {
        if (entry.folder.size() + entry.fileName.size() > package_format::kPathFieldSize) {
          InvariantBroken("a path longer than its field: " + entry.Path());
        }
      }
      return;
    }
    case package::kResultBadPackage:
    case package::kResultEmptyDirectory:
      if (!package.entries().empty()) InvariantBroken("entries kept after a failed load");
      // Checked one way only: a bad package may leave a footer with any count.
      if (result == package::kResultEmptyDirectory && package.footer().entryCount != 0) {
        InvariantBroken("1004 for a footer that counts entries");
      }
      return;
    // A result that says the file cannot be opened counts as broken too, as it was written just
    // above.
    default:
      InvariantBroken("LoadDirectory gave " + std::to_string(result));
  }
}

}  // namespace hostile
