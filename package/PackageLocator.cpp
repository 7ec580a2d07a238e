#include "package/PackageLocator.h"

#include <algorithm>
#include <cstring>

#include "package/PackageFormat.h"
#include "package/delta/DeltaFormat.h"
#include "platform/LittleEndian.h"

namespace package {

namespace {

using State = CertificateTableLookup::State;

// PE layout: the "MZ" header's pointer to the "PE\0\0" signature, the COFF header behind the
// signature, then the optional header with the data directories at its end.
constexpr uint64_t kMzHeaderSize = 64;
constexpr uint64_t kPeOffsetField = 0x3C;
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kSizeOfHeadersField = 60;  // in the optional header, both formats
constexpr uint32_t kSecurityEntry = 4;
constexpr uint64_t kDirectoryEntrySize = 8;
// A certificate table's entries are WIN_CERTIFICATEs: a 4-byte length that counts the 8-byte
// header, a 2-byte revision, a 2-byte type, then the certificate.
constexpr uint64_t kCertificateHeaderSize = 8;
constexpr uint64_t kTableAlignment = 8;

uint16_t LoadLE16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// Reads exactly `count` bytes at `offset`; false (nothing read) when they do not lie inside the
// file of `length` bytes.
bool ReadAt(platform::FileHandle& file, uint64_t length, uint64_t offset, void* buffer,
            std::size_t count) {
  if (offset > length || count > length - offset) return false;
  file.Seek(static_cast<int64_t>(offset), platform::SeekFrom::begin);
  return file.Read(buffer, count) == count;
}

// The parts of the optional header that locate the Security entry, by format.
struct OptionalLayout {
  uint64_t countField;  // NumberOfRvaAndSizes
  uint64_t directories;
};

std::optional<OptionalLayout> LayoutOf(uint16_t magic) {
  if (magic == kPe32Magic) return OptionalLayout{92, 96};
  if (magic == kPe32PlusMagic) return OptionalLayout{108, 112};
  return std::nullopt;
}

// A footer starts with the magic of a package of whole files, of one with delta entries, or of
// one made from several releases.
bool IsPackageMagic(uint32_t magic) {
  return magic == package_format::kPackageMagic || HasDeltaTable(magic);
}

}  // namespace

CertificateTableLookup FindCertificateTable(platform::FileHandle& file) {
  const uint64_t length = file.GetLength();
  const CertificateTableLookup none{};
  const CertificateTableLookup malformed{State::malformed};

  uint8_t mz[kMzHeaderSize];
  if (!ReadAt(file, length, 0, mz, sizeof mz) || mz[0] != 'M' || mz[1] != 'Z') return none;
  const uint64_t peOffset = platform::LoadLE32(mz + kPeOffsetField);
  uint8_t signature[4];
  if (!ReadAt(file, length, peOffset, signature, sizeof signature) ||
      std::memcmp(signature, "PE\0\0", 4) != 0) {
    return none;  // an "MZ" file without a PE image behind it
  }

  // From here on the file claims to be a PE image: headers that do not hold up refuse it.
  uint8_t coff[kCoffHeaderSize];
  if (!ReadAt(file, length, peOffset + 4, coff, sizeof coff)) return malformed;
  const uint64_t sectionCount = LoadLE16(coff + 2);
  const uint64_t optionalSize = LoadLE16(coff + 16);
  const uint64_t optionalOffset = peOffset + 4 + kCoffHeaderSize;

  uint8_t magic[2];
  if (!ReadAt(file, length, optionalOffset, magic, sizeof magic)) return malformed;
  const std::optional<OptionalLayout> layout = LayoutOf(LoadLE16(magic));
  if (!layout || optionalSize < layout->directories) return malformed;

  uint8_t fields[kSizeOfHeadersField + 4];
  static_assert(sizeof fields <= 96);
  if (!ReadAt(file, length, optionalOffset, fields, sizeof fields)) return malformed;
  const uint64_t sizeOfHeaders = platform::LoadLE32(fields + kSizeOfHeadersField);
  uint8_t count[4];
  if (!ReadAt(file, length, optionalOffset + layout->countField, count, sizeof count)) {
    return malformed;
  }
  // An image with four directories or fewer has no Security entry.
  if (platform::LoadLE32(count) <= kSecurityEntry) return none;
  const uint64_t entryField = layout->directories + kSecurityEntry * kDirectoryEntrySize;
  if (entryField + kDirectoryEntrySize > optionalSize) return malformed;
  uint8_t entry[kDirectoryEntrySize];
  if (!ReadAt(file, length, optionalOffset + entryField, entry, sizeof entry)) return malformed;
  const uint64_t offset = platform::LoadLE32(entry);
  const uint64_t size = platform::LoadLE32(entry + 4);
  if (offset == 0 && size == 0) return none;

  // The headers end after the section table, and no earlier than SizeOfHeaders says.
  const uint64_t headersEnd =
      std::max(optionalOffset + optionalSize + sectionCount * kSectionHeaderSize, sizeOfHeaders);
  if (offset % kTableAlignment != 0 || offset < headersEnd || size < kCertificateHeaderSize ||
      offset + size != length) {
    return malformed;
  }
  uint8_t first[4];
  if (!ReadAt(file, length, offset, first, sizeof first)) return malformed;
  const uint64_t firstLength = platform::LoadLE32(first);
  if (firstLength < kCertificateHeaderSize || firstLength > size) return malformed;
  return {State::found, offset, size};
}

std::optional<uint64_t> FindPackageEnd(platform::FileHandle& file) {
  const CertificateTableLookup table = FindCertificateTable(file);
  if (table.state == State::malformed) return std::nullopt;
  if (table.state == State::none) return file.GetLength();

  // The signer pads to a multiple of 8 with at most 7 zero bytes. The footer before them starts
  // with the magic, whose first byte is not zero, so the smallest padding that fits is taken.
  constexpr uint64_t kMaxPadding = kTableAlignment - 1;
  const uint64_t start =
      table.offset - std::min<uint64_t>(table.offset, kMaxPadding + package_format::kFooterSize);
  uint8_t before[kMaxPadding + package_format::kFooterSize];
  const std::size_t count = static_cast<std::size_t>(table.offset - start);
  if (!ReadAt(file, table.offset, start, before, count)) return table.offset;
  for (std::size_t padding = 0;
       padding <= kMaxPadding && padding + package_format::kFooterSize <= count; ++padding) {
    const std::size_t end = count - padding;
    if (padding != 0 && before[end] != 0) break;  // padding is zero bytes only
    if (IsPackageMagic(platform::LoadLE32(before + end - package_format::kFooterSize))) {
      return table.offset - padding;
    }
  }
  return table.offset;
}

std::optional<bool> HasSecurityEntry(platform::FileSystem& fileSystem, const std::string& path) {
  std::unique_ptr<platform::FileHandle> file =
      fileSystem.Open(path, platform::open_flags::modeRead | platform::open_flags::shareDenyNone);
  if (!file) return std::nullopt;
  return FindCertificateTable(*file).state != State::none;
}

namespace {

// A file cut off at the end of its package. Reads stop there; the position is kept here so that
// it survives the locator's reads and the reads at an offset, which may move the file's own.
class PackageView : public platform::FileHandle {
 public:
  PackageView(std::unique_ptr<platform::FileHandle> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    const uint64_t end = End();
    if (position_ >= end) return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(count, end - position_));
    if (!positioned_) {
      file_->Seek(static_cast<int64_t>(position_), platform::SeekFrom::begin);
      positioned_ = true;
    }
    const std::size_t read = file_->Read(buffer, wanted);
    position_ += read;
    return read;
  }
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count) override {
    const uint64_t end = End();
    if (offset >= end) return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(count, end - offset));
    positioned_ = false;
    return file_->ReadAt(offset, buffer, wanted);
  }
  void Write(const void*, std::size_t) override { ReadOnly("write"); }
  uint64_t Seek(int64_t offset, platform::SeekFrom from) override {
    int64_t base = 0;
    if (from == platform::SeekFrom::current) base = static_cast<int64_t>(position_);
    if (from == platform::SeekFrom::end) base = static_cast<int64_t>(End());
    if (offset < -base) throw platform::FileError("seek", path_, "before the start of the file");
    position_ = static_cast<uint64_t>(base + offset);
    file_->Seek(static_cast<int64_t>(position_), platform::SeekFrom::begin);
    positioned_ = true;
    return position_;
  }
  uint64_t GetLength() override { return End(); }
  void SetLength(uint64_t) override { ReadOnly("resize"); }
  void Flush() override {}

 private:
  uint64_t End() {
    if (!end_) {
      end_ = FindPackageEnd(*file_).value_or(0);
      file_->Seek(static_cast<int64_t>(position_), platform::SeekFrom::begin);
      positioned_ = true;
    }
    return *end_;
  }
  [[noreturn]] void ReadOnly(const char* operation) const {
    throw platform::FileError(operation, path_, "a package is opened for reading only");
  }

  std::unique_ptr<platform::FileHandle> file_;
  std::string path_;
  uint64_t position_ = 0;
  bool positioned_ = true;  // the file's own position is position_
  std::optional<uint64_t> end_;
};

}  // namespace

std::unique_ptr<platform::FileHandle> PackageFileSystem::Open(const std::string& path,
                                                              uint32_t flags) {
  std::unique_ptr<platform::FileHandle> file = base().Open(path, flags);
  if (!file) return nullptr;
  return std::make_unique<PackageView>(std::move(file), path);
}

}  // namespace package
