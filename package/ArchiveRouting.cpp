#include "package/ArchiveRouting.h"

#include <stdexcept>

#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "platform/AsciiCase.h"

namespace {

class ArchiveOutput final : public EntryOutput {
 public:
  ArchiveOutput(ResourceArchive& archive, uint32_t size) : archive_(archive), room_(size) {}

  void Write(const void* data, std::size_t size) override {
    // The inflater never asks for more; this guards the neighbours' bytes all the same.
    if (size > room_) throw std::logic_error("an archive entry outgrew its placed range");
    archive_.Write(data, size);
    room_ -= size;
  }
  bool Commit() override { return room_ == 0; }

 private:
  ResourceArchive& archive_;
  std::size_t room_;
};

}  // namespace

bool IsArchiveBound(std::string_view relativePath) {
  return platform::StartsWithIgnoringAsciiCase(relativePath, "Data/") ||
         platform::StartsWithIgnoringAsciiCase(relativePath, "Client/");
}

bool CanEverFitInArchive(uint32_t size) {
  return int64_t{archive_format::kDataStart} + size <= archive_format::kMaxEnd;
}

std::unique_ptr<EntryOutput> OpenArchiveOutput(ResourceArchive& archive, const std::string& name,
                                               uint32_t size, OldBytes oldBytes) {
  if (size > 0x7FFFFFFFu || !archive.PlaceFile(name, static_cast<int32_t>(size), oldBytes)) {
    return nullptr;
  }
  return std::make_unique<ArchiveOutput>(archive, size);
}
