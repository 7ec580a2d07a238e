// OpenForUpdate on an arbitrary archive image, then PlaceFile and CommitIndex calls drawn from
// the input, with the catalogue checked after every step.
#include <string>

#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveInvariants.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

namespace hostile {

namespace {

using archive_testing::CatalogueProblem;

// Reads the operations that follow the image.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value |= uint32_t{Byte()} << (8 * i);
    return value;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Names that meet at the edges: letter case, the notice and the reserved name, the longest names,
// GBK bytes, and an open-ended supply of fresh ones.
std::string Name(uint8_t pick) {
  static const std::string kNames[] = {
      "Data/a.dat",
      "DATA/A.DAT",
      "data/a.dat",
      "Data/b.dat",
      "Client/x.dll",
      "Quillmarks",
      "QUILLMARKS",
      "HeaderFileName",
      std::string(119, 'n'),
      std::string(119, 'N'),
      std::string(120, 'n'),
      "",
      "Data/\xC4\xE3\xBA\xC3.dat",
      "Data/\xC4\x63.dat",
      "Data/\xC4\x43.dat",
      "a",
  };
  constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0];
  if (pick < kCount) return kNames[pick];
  return "Data/f" + std::to_string(pick);
}

void Check(const archive::ResourceArchive& archive, const std::string& step) {
  const std::string problem = CatalogueProblem(archive);
  if (!problem.empty()) InvariantBroken(step + ": " + problem);
}

}  // namespace

void FuzzArchiveUpdate(const uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t imageSize = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  const std::string path = ScratchRoot() + "/archive.qlp";
  WriteScratchFile(path, data + 2, imageSize);
  Reader ops(data + 2 + imageSize, size - 2 - imageSize);

  archive::ResourceArchive archive(ScratchFiles());
  if (!archive.OpenForUpdate(path, archive::Journaling::unjournaled)) {
    if (archive.IsOpen() || !archive.Extents().empty() || archive.NameCount() != 0) {
      InvariantBroken("a refused archive left the file open or a catalogue behind");
    }
    return;
  }
  Check(archive, "after opening");
  for (int step = 1; !ops.AtEnd() && step <= 64; ++step) {
    const uint8_t op = ops.Byte();
    const std::string where = "step " + std::to_string(step);
    if (op >= 0xF0) {
      const std::size_t names = archive.NameCount();
      if (!archive.CommitIndex()) {
        if (names <= 16384)
          InvariantBroken(where + ": a commit of " + std::to_string(names) +
                          " records was refused");
        continue;
      }
      Check(archive, where + " after the commit");
      // The index written must read back as the same catalogue.
      archive.Close();
      if (!archive.OpenForUpdate(path, archive::Journaling::unjournaled))
        InvariantBroken(where + ": the committed index is refused");
      if (archive.NameCount() != names) {
        InvariantBroken(where + ": " + std::to_string(names) + " names committed, " +
                        std::to_string(archive.NameCount()) + " read back");
      }
      Check(archive, where + " after reopening");
      continue;
    }
    const std::string name = Name(ops.Byte());
    // Mostly small sizes, which fit gaps; now and then any 32-bit value.
    const int32_t size = op & 0x80 ? static_cast<int32_t>(ops.Word()) : int32_t{ops.Byte()} * 37;
    const std::vector<archive::ArchiveIndexEntry> before = archive.Extents();
    if (!archive.PlaceFile(name, size)) {
      if (archive.Extents() != before) InvariantBroken(where + ": a refused placement changed");
      continue;
    }
    const std::optional<archive::ArchiveIndexEntry> placed = archive.Find(name);
    if (!placed || placed->size != size) InvariantBroken(where + ": " + name + " is not recorded");
    if (archive.FileForReading().Seek(0, platform::SeekFrom::current) !=
        uint64_t(uint32_t(placed->offset))) {
      InvariantBroken(where + ": the file is not left where " + name + " goes");
    }
    Check(archive, where + " after placing " + std::to_string(size) + " bytes");
  }
}

}  // namespace hostile
