#include "package/ArchiveRouting.h"

#include <stdexcept>

#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "platform/AsciiCase.h"

namespace package {

namespace {

// Writes at the placed range's own offsets, so that several outputs can be written at once
// from lanes of their own while later files are placed (see ResourceArchive::WritePlaced).
class ArchiveOutput final : public EntryOutput {
 public:
  ArchiveOutput(archive::ResourceArchive& archive, uint64_t offset, uint32_t size)
      : archive_(archive), offset_(offset), size_(size) {}

  void Write(const void* data, std::size_t size) override {
    // The inflater never asks for more; this guards the neighbours' bytes all the same.
    if (size > size_ - written_)
      throw std::logic_error("an archive entry outgrew its placed range");
    archive_.WritePlaced(offset_ + written_, data, size);
    written_ += size;
    // A large file goes to write-back in steps as it is written; its tail joins the files placed
    // right behind it once it is whole.
    if (written_ - handed_ >= archive::ResourceArchive::kWriteBackBytes) {
      archive_.StartWriteBack(offset_ + handed_, written_ - handed_);
      handed_ = written_;
    }
  }
  bool Commit() override {
    if (written_ != size_) return false;
    archive_.PlacedFileWritten(offset_ + handed_, offset_ + size_);
    return true;
  }

 private:
  archive::ResourceArchive& archive_;
  const uint64_t offset_;
  const uint64_t size_;
  uint64_t written_ = 0;
  uint64_t handed_ = 0;  // written_ when last handed to write-back
};

}  // namespace

bool IsArchiveBound(std::string_view relativePath) {
  return platform::StartsWithIgnoringAsciiCase(relativePath, "Data/") ||
         platform::StartsWithIgnoringAsciiCase(relativePath, "Client/");
}

bool CanEverFitInArchive(uint32_t size) {
  return int64_t{archive_format::kDataStart} + size <= archive_format::kMaxEnd;
}

std::unique_ptr<EntryOutput> OpenArchiveOutput(archive::ResourceArchive& archive,
                                               const std::string& name, uint32_t size,
                                               archive::OldBytes oldBytes) {
  if (size > 0x7FFFFFFFu) return nullptr;
  const archive::PlaceResult placed = archive.PlaceFile(name, static_cast<int32_t>(size), oldBytes);
  if (!placed) return nullptr;
  return std::make_unique<ArchiveOutput>(archive, static_cast<uint64_t>(*placed.offset()), size);
}

}  // namespace package
