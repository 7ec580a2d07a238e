#include "package/PatchPackage.h"

#include <utility>

#include "platform/FolderPath.h"
#include "platform/Process.h"

namespace package {

using namespace package_format;

namespace {

constexpr uint32_t kReadShared =
    platform::open_flags::modeRead | platform::open_flags::shareDenyNone;

// Reads exactly `count` bytes; a file that ends sooner (it shrank under us) is a file error.
void ReadExactly(platform::File& file, void* buffer, std::size_t count) {
  if (file.Read(buffer, count) != count) {
    throw platform::FileError("read", file.GetPath(), "the file ended early");
  }
}

}  // namespace

// "Data/maps/a.dat" gives folder "Data/maps" and file name "a.dat"; "a.dat" alone leaves the
// folder empty. The delta keeps its default, and LoadDirectory fills it in.
PackageEntry MakeEntry(const DirectoryRecord& record) {
  PackageEntry entry;
  entry.unpackedSize = record.unpackedSize;
  entry.packedSize = record.packedSize;
  entry.dataOffset = record.dataOffset;
  const std::size_t separator = platform::FindLastSeparator(record.path);
  if (separator == std::string::npos) {
    entry.fileName = record.path;
  } else {
    entry.folder = record.path.substr(0, separator);
    entry.fileName = record.path.substr(separator + 1);
  }
  return entry;
}

uint64_t StreamsEnd(uint64_t length, const PackageFooter& footer) {
  const uint64_t record =
      kDirectoryRecordSize + (HasDeltaTable(footer.magic) ? kDeltaRecordSize : 0);
  return length - kFooterSize - uint64_t{footer.entryCount} * record;
}

// With minVersion 3 and newVersion 7, versions 3 to 6 fit and 7 does not. 0xFFFFFFFF compares as
// -1.
bool VersionFits(uint32_t installed, const PackageFooter& footer) {
  const auto version = static_cast<int32_t>(installed);
  return version < static_cast<int32_t>(footer.newVersion) &&
         version >= static_cast<int32_t>(footer.minVersion);
}

PatchPackage::PatchPackage() : PatchPackage(platform::SystemFileSystem(), platform::ModulePath()) {}

PatchPackage::PatchPackage(platform::FileSystem& fileSystem, std::string packagePath)
    : fileSystem_(&fileSystem), packageFiles_(fileSystem), packagePath_(std::move(packagePath)) {}

void PatchPackage::ClearDirectory() {
  entries_.clear();
  footer_ = PackageFooter{};
}

int PatchPackage::LoadDirectory(std::string path) {
  ClearDirectory();
  platform::File file(packageFiles_);
  if (!file.Open(path, kReadShared)) return kResultCannotOpenPackage;

  const uint64_t length = file.GetLength();
  if (length < kFooterSize) return kResultBadPackage;
  uint8_t footerBytes[kFooterSize];
  file.Seek(-static_cast<int64_t>(kFooterSize), platform::SeekFrom::end);
  ReadExactly(file, footerBytes, kFooterSize);
  footer_ = DecodeFooter(footerBytes);
  const bool hasDeltaTable = HasDeltaTable(footer_.magic);
  const bool releasePackage = footer_.magic == kReleasePackageMagic;
  if (footer_.magic != kPackageMagic && !hasDeltaTable) return kResultBadPackage;
  if (footer_.entryCount == 0) return kResultEmptyDirectory;

  // The count comes from the file: the directory it implies (and the delta table in front of it)
  // must fit in front of the footer before anything is allocated or read for it. 64 bits hold
  // the product of any 32-bit count.
  const uint64_t directorySize = uint64_t{footer_.entryCount} * kDirectoryRecordSize;
  const uint64_t tableSize = hasDeltaTable ? uint64_t{footer_.entryCount} * kDeltaRecordSize : 0;
  if (tableSize + directorySize + kFooterSize > length) return kResultBadPackage;

  std::vector<uint8_t> tail(tableSize + directorySize);
  file.Seek(-static_cast<int64_t>(tail.size() + kFooterSize), platform::SeekFrom::end);
  ReadExactly(file, tail.data(), tail.size());
  entries_.reserve(footer_.entryCount);
  for (std::size_t i = 0; i < footer_.entryCount; ++i) {
    PackageEntry entry =
        MakeEntry(DecodeDirectoryRecord(tail.data() + tableSize + i * kDirectoryRecordSize));
    if (hasDeltaTable) {
      entry.delta = DecodeDeltaRecord(tail.data() + i * kDeltaRecordSize);
      if (!IsWellFormed(entry.delta, entry.unpackedSize, releasePackage, entry.packedSize,
                        entry.dataOffset)) {
        entries_.clear();
        return kResultBadPackage;
      }
    }
    entries_.push_back(std::move(entry));
  }
  if (releasePackage && !AlternativesHoldTogether(entries_)) {
    entries_.clear();
    return kResultBadPackage;
  }
  return kResultLoaded;
}

std::size_t AlternativesEnd(const std::vector<PackageEntry>& entries, std::size_t first) {
  std::size_t end = first + 1;
  if (!entries[first].delta.IsAlternative()) return end;
  while (end < entries.size() && entries[end].delta.IsAlternative() &&
         entries[end].folder == entries[first].folder &&
         entries[end].fileName == entries[first].fileName) {
    ++end;
  }
  return end;
}

bool AlternativesHoldTogether(const std::vector<PackageEntry>& entries) {
  for (std::size_t first = 0; first < entries.size();) {
    const std::size_t end = AlternativesEnd(entries, first);
    const PackageEntry& head = entries[first];
    for (std::size_t i = first; i < end; ++i) {
      const PackageEntry& entry = entries[i];
      // They all make the one file; only the last may be the whole copy; no two start from the
      // same base, so which one applies never depends on the order they are tried in.
      if (entry.unpackedSize != head.unpackedSize ||
          entry.delta.resultHash != head.delta.resultHash) {
        return false;
      }
      if (entry.delta.IsFallback() && i + 1 != end) return false;
      for (std::size_t j = first; j < i; ++j) {
        if (entry.delta.IsDelta() && entries[j].delta.baseSize == entry.delta.baseSize &&
            entries[j].delta.baseHash == entry.delta.baseHash) {
          return false;
        }
      }
    }
    first = end;
  }
  return true;
}

}  // namespace package
