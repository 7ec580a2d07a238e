#include "package/testing/PackageBytes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "package/PackageFormat.h"
#include "package/PackageWriter.h"
#include "package/delta/DeltaEncoder.h"
#include "package/delta/Sha256.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/testing/MemoryFileSystem.h"

namespace package_testing {

// compressBound gives the worst case, so the buffer cannot be too small; compress2 then sets
// `size` to the length really used.
Bytes Deflate(const Bytes& data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("zlib could not compress the test data");
  }
  out.resize(size);
  return out;
}

Bytes Stub() {
  Bytes stub = testing_support::SampleBytes(4096, 77);
  stub[0] = 'M';
  stub[1] = 'Z';
  return stub;
}

Bytes PackageBytes(const std::vector<FileSpec>& files, const Bytes& stub, int level,
                   uint32_t newVersion, uint32_t minVersion) {
  // The writer writes to a File; one in memory costs no disk.
  testing_support::MemoryFileSystem memory;
  const std::string path = "/package";
  memory.WriteWholeFile(path, stub);
  {
    platform::File out(memory);
    if (!out.Open(path, platform::open_flags::modeWrite)) {
      throw std::runtime_error("cannot open " + path);
    }
    out.Seek(0, platform::SeekFrom::end);
    package::PackageWriter writer(out, level);
    for (const FileSpec& file : files) {
      writer.AddBytes(file.path, file.contents.data(), file.contents.size());
    }
    writer.Finish(newVersion, minVersion);
  }
  return memory.ReadWholeFile(path);
}

// The map hands over its files sorted by path, so the order of entries does not depend on how the
// test listed them. Use the vector form to choose the order or to repeat a path.
Bytes PackageBytes(const std::map<std::string, Bytes>& files, const Bytes& stub, int level,
                   uint32_t newVersion, uint32_t minVersion) {
  std::vector<FileSpec> specs;
  for (const auto& [path, contents] : files)
    specs.push_back({path, contents});
  return PackageBytes(specs, stub, level, newVersion, minVersion);
}

void WritePackage(const std::string& packagePath, const std::vector<FileSpec>& files, int level,
                  uint32_t newVersion, uint32_t minVersion) {
  testing_support::WriteWholeFile(packagePath,
                                  PackageBytes(files, Stub(), level, newVersion, minVersion));
}

Bytes LayOutPackage(const Bytes& stub, const std::vector<RawEntry>& entries, uint32_t newVersion,
                    uint32_t minVersion) {
  Bytes out = stub;
  std::vector<package::DirectoryRecord> records;
  for (const RawEntry& entry : entries) {
    records.push_back({"", entry.unpackedSize, static_cast<uint32_t>(entry.stream.size()),
                       static_cast<uint32_t>(out.size())});
    out.insert(out.end(), entry.stream.begin(), entry.stream.end());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    uint8_t record[package_format::kDirectoryRecordSize];
    package_format::EncodeDirectoryRecord(records[i], record);
    std::memcpy(record, entries[i].path.data(),
                std::min(entries[i].path.size(), package_format::kPathFieldSize));
    out.insert(out.end(), record, record + package_format::kDirectoryRecordSize);
  }
  uint8_t footer[package_format::kFooterSize];
  package_format::EncodeFooter({package_format::kPackageMagic, newVersion, minVersion,
                                static_cast<uint32_t>(entries.size())},
                               footer);
  out.insert(out.end(), footer, footer + package_format::kFooterSize);
  return out;
}

package::DeltaRecord DeltaRecordOf(const Bytes& base, const Bytes& result) {
  package::DeltaRecord record;
  record.method = package::EntryMethod::zstdDelta;
  record.baseSize = static_cast<uint32_t>(base.size());
  record.baseHash = package::Sha256::Of(base.data(), base.size());
  record.resultHash = package::Sha256::Of(result.data(), result.size());
  return record;
}

PackageTail ReadPackageTail(const Bytes& package) {
  using namespace package_format;
  if (package.size() < kFooterSize) throw std::runtime_error("no footer");
  PackageTail tail;
  tail.footer = DecodeFooter(package.data() + package.size() - kFooterSize);
  const bool hasTable = package::HasDeltaTable(tail.footer.magic);
  const uint64_t count = tail.footer.entryCount;
  const uint64_t directory = count * kDirectoryRecordSize;
  const uint64_t table = hasTable ? count * package::kDeltaRecordSize : 0;
  if (kFooterSize + directory + table > package.size()) {
    throw std::runtime_error("the footer counts more records than the package holds");
  }
  const uint8_t* directoryAt = package.data() + package.size() - kFooterSize - directory;
  for (uint64_t i = 0; i < count; ++i) {
    tail.records.push_back(DecodeDirectoryRecord(directoryAt + i * kDirectoryRecordSize));
    if (hasTable) {
      tail.methods.push_back(
          package::DecodeDeltaRecord(directoryAt - table + i * package::kDeltaRecordSize));
    }
  }
  return tail;
}

ReleaseRecord Whole(std::string path, Bytes result) {
  return {std::move(path), package::EntryMethod::whole, std::move(result), {}};
}
ReleaseRecord Delta(std::string path, Bytes base, Bytes result) {
  return {std::move(path), package::EntryMethod::zstdDelta, std::move(result), std::move(base)};
}
ReleaseRecord Fallback(std::string path, Bytes result) {
  return {std::move(path), package::EntryMethod::fallback, std::move(result), {}};
}
ReleaseRecord Removal(std::string path) {
  return {std::move(path), package::EntryMethod::removal, {}, {}};
}

Bytes ReleasePackageBytes(const std::vector<ReleaseRecord>& records, const Bytes& stub,
                          uint32_t magic, uint32_t newVersion, uint32_t minVersion) {
  Bytes out = stub;
  std::vector<package::DirectoryRecord> directory;
  std::vector<package::DeltaRecord> table;
  for (const ReleaseRecord& record : records) {
    package::DirectoryRecord entry{record.path, 0, 0, 0};
    package::DeltaRecord delta{record.method, 0, {}, {}};
    Bytes stream;
    switch (record.method) {
      case package::EntryMethod::whole:
        stream = Deflate(record.result);
        break;
      case package::EntryMethod::fallback:
        stream = Deflate(record.result);
        delta.resultHash = package::Sha256::Of(record.result.data(), record.result.size());
        break;
      case package::EntryMethod::zstdDelta:
        stream = mkpatch::MakeDelta(record.base, record.result, 3, 1);
        delta = DeltaRecordOf(record.base, record.result);
        break;
      case package::EntryMethod::removal:
        break;
    }
    if (record.method != package::EntryMethod::removal) {
      entry.unpackedSize = static_cast<uint32_t>(record.result.size());
      entry.packedSize = static_cast<uint32_t>(stream.size());
      entry.dataOffset = static_cast<uint32_t>(out.size());
      out.insert(out.end(), stream.begin(), stream.end());
    }
    directory.push_back(entry);
    table.push_back(delta);
  }
  for (const package::DeltaRecord& delta : table) {
    uint8_t bytes[package::kDeltaRecordSize];
    package::EncodeDeltaRecord(delta, bytes);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
  }
  for (const package::DirectoryRecord& entry : directory) {
    uint8_t bytes[package_format::kDirectoryRecordSize];
    package_format::EncodeDirectoryRecord(entry, bytes);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
  }
  uint8_t footer[package_format::kFooterSize];
  package_format::EncodeFooter(
      {magic, newVersion, minVersion, static_cast<uint32_t>(records.size())}, footer);
  out.insert(out.end(), footer, footer + sizeof footer);
  return out;
}

// Counts back from the end, where the directory is followed only by the footer: with 3 records,
// index 2 lies one record before the footer and index 0 three. `index` must not exceed `count`.
std::size_t RecordOffset(std::size_t length, std::size_t count, std::size_t index) {
  return length - package_format::kFooterSize -
         package_format::kDirectoryRecordSize * (count - index);
}

// The caller keeps offset + 4 within `bytes`.
void PutLE32(Bytes& bytes, std::size_t offset, uint32_t value) {
  platform::StoreLE32(bytes.data() + offset, value);
}

uint32_t GetLE32(const Bytes& bytes, std::size_t offset) {
  return platform::LoadLE32(bytes.data() + offset);
}

}  // namespace package_testing
