// The end of the package in an arbitrary file, signed or not.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "package/PackageFormat.h"
#include "package/PackageLocator.h"
#include "platform/LittleEndian.h"

namespace hostile {

// Runs the locator on the input as a file, then tests its answers against the raw bytes. The state
// of the certificate table decides what the package's end may be: the file's size, nothing, or a
// place just before the table. That end is then the yardstick for the package view, which must
// report it as its length and deliver the bytes before it.
void FuzzPackageLocator(const uint8_t* data, std::size_t size) {
  const std::string path = ScratchRoot() + "/signed";
  WriteScratchFile(path, data, size);
  using namespace platform::open_flags;
  // This handle is still open when the view opens the same path below, so neither may deny
  // sharing.
  std::unique_ptr<platform::FileHandle> file = ScratchFiles().Open(path, modeRead | shareDenyNone);
  if (!file) InvariantBroken("the input file cannot be opened");

  package::CertificateTableLookup table;
  std::optional<uint64_t> end;
  try {
    table = package::FindCertificateTable(*file);
    end = package::FindPackageEnd(*file);
  } catch (const platform::FileError& error) {
    InvariantBroken(std::string("the locator read outside the file: ") + error.what());
  }

  const bool mz = size >= 2 && data[0] == 'M' && data[1] == 'Z';
  using State = package::CertificateTableLookup::State;
  if (!mz && table.state != State::none) InvariantBroken("a table in a file that is no PE image");
  switch (table.state) {
    case State::none:
      // An empty optional differs from every size, so a missing end fails here too.
      if (end != size) InvariantBroken("no table, yet the package ends before the file");
      break;
    case State::malformed:
      if (end) InvariantBroken("a package in a file whose headers do not hold up");
      break;
    case State::found: {
      if (table.offset % 8 != 0) InvariantBroken("a table that is not 8-byte aligned");
      if (table.offset + table.size != size) InvariantBroken("a table that does not end the file");
      if (table.size < 8) InvariantBroken("a table too short for an entry");
      // The checks on offset and size come first so that these four bytes lie inside the input.
      const uint32_t first = platform::LoadLE32(data + table.offset);
      if (first < 8 || first > table.size) InvariantBroken("a first entry that does not fit");
      // The order matters: the unsigned subtraction needs an end that exists and is not past the
      // table. For a table at 4096, ends from 4089 to 4096 pass; 4088 leaves 8 and fails.
      if (!end || *end > table.offset || table.offset - *end > 7) {
        InvariantBroken("the package does not end 0 to 7 bytes before the table");
      }
      for (uint64_t at = *end; at < table.offset; ++at) {
        if (data[at] != 0) InvariantBroken("padding that is not zero bytes");
      }
      break;
    }
  }

  // Through the package view the file is exactly its package, and reads never go further.
  package::PackageFileSystem view(ScratchFiles());
  platform::File package(view);
  if (!package.Open(path, modeRead | shareDenyNone)) InvariantBroken("the view cannot open");
  const uint64_t length = package.GetLength();
  // With malformed headers there is no end, and the view must still open, as an empty file.
  if (length != end.value_or(0)) InvariantBroken("the view's length is not the package's end");
  uint8_t buffer[4096];
  uint64_t total = 0;
  while (std::size_t n = package.Read(buffer, sizeof buffer)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] != data[total + i]) InvariantBroken("the view read other bytes");
    }
    total += n;
    if (total > length) InvariantBroken("the view read past the package");
  }
  if (total != length) InvariantBroken("the view ended before the package");
}

}  // namespace hostile
