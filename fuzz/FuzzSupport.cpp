/*
 * Gives the fuzz targets one in-memory file system to put their inputs on, and builds the bytes of
 * seed packages. ScratchFiles and ScratchRoot are made on first use and shared by later runs, so a
 * file stays until another write to its path. ReadFileBytes alone goes to the real disk.
 */
#include "fuzz/FuzzSupport.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "package/PackageFormat.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"

namespace hostile {

testing_support::MemoryFileSystem& ScratchFiles() {
  static testing_support::MemoryFileSystem files;
  return files;
}

const std::string& ScratchRoot() {
  // A throw here leaves `root` uninitialised, so the next call tries again.
  static const std::string root = [] {
    if (!ScratchFiles().MakeFolders("/scratch"))
      throw std::runtime_error("cannot make a scratch folder");
    return std::string("/scratch");
  }();
  return root;
}

void WriteScratchFile(const std::string& path, const uint8_t* data, std::size_t size) {
  ScratchFiles().WriteWholeFile(path, Bytes(data, data + size));
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes;
}

Bytes WritePackageBytes(const std::vector<SeedFile>& files, const Bytes& stub) {
  return package_testing::PackageBytes(files, stub);
}

Bytes WithStoredPath(Bytes package, std::size_t index, const std::string& path) {
  // The footer's last four bytes hold the entry count, and records are found backwards from the
  // end: with two records, index 1 starts one record before the footer. `index` must be below the
  // count.
  const uint32_t count = platform::LoadLE32(package.data() + package.size() - 4);
  uint8_t* field = package.data() + package.size() - package_format::kFooterSize -
                   package_format::kDirectoryRecordSize * (count - index);
  std::memset(field, 0, package_format::kPathFieldSize);
  std::memcpy(field, path.data(), std::min(path.size(), package_format::kPathFieldSize));
  return package;
}

// The seed advances on every byte but shows only where i % 7 is 0, so equal arguments give equal
// bytes.
Bytes Sample(std::size_t length, uint32_t seed) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(i % 7 == 0 ? seed >> 24 : 'a' + i % 23);
  }
  return out;
}

}  // namespace hostile
