// The list of fuzz targets and their seed corpora, made by the project's own writers.
#include "fuzz/FuzzTargets.h"

#include <algorithm>

#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "fuzz/FuzzSupport.h"
#include "package/testing/PeImage.h"

namespace hostile {

namespace {

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Serves both load_directory and apply, so several names here match the files that FuzzApply lays
// out before it runs.
std::vector<Bytes> PackageSeeds() {
  const Bytes stub = Text("MZ stub standing in for the updater");
  // These range from a package without entries to one that names Data/a.dat twice with different
  // contents.
  std::vector<Bytes> seeds = {
      WritePackageBytes({}),
      WritePackageBytes({{"readme.txt", Text("hello")}}),
      WritePackageBytes({{"Data/Item/Item.dat", Sample(3000, 1)},
                         {"Client/ui/skin.dat", Sample(700, 2)},
                         {"Docs/readme.txt", Text("new")},
                         {"empty.bin", {}}},
                        stub),
      WritePackageBytes({{"Data/a.dat", Sample(20000, 3)}, {"Data/a.dat", Sample(10, 4)}}),
  };
  // Paths the writer refuses, stored all the same.
  const Bytes two = WritePackageBytes({{"first.txt", Text("1")}, {"x.txt", Text("2")}});
  for (const char* path : {"../escaped.txt", "Data/../../escaped.txt", "C:x", "\\\\srv\\share\\x",
                           "nul.txt", "Data/", "", "/abs"}) {
    // Only record 1 is replaced. The valid first.txt stays in front, so the bad path is met after
    // a good entry.
    seeds.push_back(WithStoredPath(two, 1, path));
  }
  // This path is 5 + 114 = 119 bytes long, one short of the most WithStoredPath takes; the next
  // seed uses all 120.
  seeds.push_back(WithStoredPath(two, 1, "Data/" + std::string(114, 'n')));
  seeds.push_back(WithStoredPath(two, 1, std::string(120, 'n')));
  // Packages made from several releases: alternatives and removals, also of names no update may
  // remove (outside the installation, the archives, a staging name).
  using package_testing::Delta;
  using package_testing::Fallback;
  using package_testing::Removal;
  using package_testing::Whole;
  // The same bytes as the kept.txt that FuzzApply writes, so a delta made from them has its base
  // there.
  const Bytes base = Sample(4000, 7);
  Bytes result = base;
  result[100] ^= 0x5A;
  // The first delta for kept.txt is made from Sample(4000, 8), which is not what FuzzApply puts
  // there, and the second from the matching base. The seed thus holds an alternative that does not
  // fit ahead of one that does.
  seeds.push_back(package_testing::ReleasePackageBytes(
      {Delta("kept.txt", Sample(4000, 8), result), Delta("kept.txt", base, result),
       Fallback("kept.txt", result), Whole("Data/a.dat", Sample(300, 9)), Removal("old.txt"),
       Removal("Docs/old.txt"), Removal("Data/gone.dat")},
      stub));
  // "DATA./PATCH0.QLP" is there because Windows ignores letter case and drops a trailing dot,
  // which makes it another spelling of Data/Patch0.qlp.
  for (const char* path : {"../../sentinel.txt", "Data/../../sentinel.txt", "C:sentinel.txt",
                           "Data/Patch0.qlp", "DATA./PATCH0.QLP", "Data/Data.qlp",
                           "kept.txt.updating", "Data/Patch0.qlp.journal", "/kept.txt", ".", ""}) {
    seeds.push_back(
        package_testing::ReleasePackageBytes({Whole("new.txt", Text("n")), Removal(path)}, stub));
  }
  // Signed patches: the package ends before the certificate table.
  seeds.push_back(package_testing::SignedCopy(
      WritePackageBytes({{"Data/a.dat", Sample(2000, 5)}}, package_testing::MinimalPeImage()),
      Sample(300, 6)));
  return seeds;
}

// An archive image (its header and index) followed by operations, as FuzzArchiveUpdate reads it.
Bytes UpdateInput(const std::vector<archive::ArchiveIndexEntry>& records, const Bytes& ops) {
  using namespace archive_format;
  // The image ends after the index. Records may point past its end, as no data area is written.
  Bytes image(kHeaderSize + records.size() * kIndexRecordSize);
  EncodeHeader({kMagic, 7, 8, kHeaderSize, uint32_t(records.size() * kIndexRecordSize)},
               image.data());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EncodeIndexRecord(records[i], image.data() + kHeaderSize + i * kIndexRecordSize);
  }
  Bytes input(2 + image.size() + ops.size());
  // The length goes in front as two bytes, low byte first, which is how FuzzArchiveUpdate finds
  // where the operations start. An image must therefore stay below 65536 bytes.
  input[0] = uint8_t(image.size());
  input[1] = uint8_t(image.size() >> 8);
  std::copy(image.begin(), image.end(), input.begin() + 2);
  std::copy(ops.begin(), ops.end(), input.begin() + 2 + image.size());
  return input;
}

std::vector<Bytes> ArchiveSeeds() {
  // Record offsets count from the start of the file, so the first usable one is kDataStart.
  const int32_t data = int32_t(archive_format::kDataStart);
  // Place "Data/a.dat" (0) with 10 x 37 bytes, "Data/b.dat" (3) with 2 x 37, grow a.dat to 30 x
  // 37, commit, shrink b.dat to 0 bytes, place a 4096-byte "Client/x.dll" (4), commit.
  const Bytes ops = {0x00, 0, 10, 0x00, 3, 2,    0x00, 0,    30,   0xF0,
                     0x00, 3, 0,  0x80, 4, 0x00, 0x10, 0x00, 0x00, 0xF0};
  // The third image holds two names that differ only in letter case and an empty file at offset 0.
  // Its records leave gaps of 36 bytes (64 to 100) and 250 bytes (150 to 400), so the 74 bytes of
  // b.dat fit the second but not the first. In the fourth, "z" ends exactly at 0x7FFFFFFF, the
  // largest signed 32-bit offset, leaving no room behind it.
  return {
      UpdateInput({archive_format::NoticeRecord()}, ops),
      UpdateInput({}, ops),
      UpdateInput({{"Quillmarks", data, 54},
                   {"Data/a.dat", data + 100, 50},
                   {"data/A.DAT", data + 54, 10},
                   {"empty", 0, 0},
                   {"Client/x.dll", data + 400, 1000}},
                  ops),
      UpdateInput({{"Quillmarks", data, 54}, {"z", data + 54, 0x7FFFFFFF - data - 54}}, ops),
  };
}

}  // namespace

std::vector<Bytes> PackageLocatorSeeds() {
  using namespace package_testing;
  const Bytes package = WritePackageBytes({{"readme.txt", Text("hello")}}, MinimalPeImage());
  // Built with false, and signed below with false as well; the two must agree, or the signing
  // would work on the wrong header layout.
  Bytes pe32 = WritePackageBytes({{"readme.txt", Text("hello")}}, MinimalPeImage(false));
  Bytes unpadded = MinimalPeImage();
  unpadded.push_back(0x90);  // a stub whose package the signer will pad
  unpadded = WritePackageBytes({{"readme.txt", Text("hello")}}, unpadded);
  Bytes removed = SignedCopy(package, Sample(500, 7));
  // The table's offset is read from the image's own entry, so the cut has to come before that
  // entry is zeroed. The result is a signed package whose signature was taken off again.
  removed.resize(SecurityTableOffset(removed));
  SetSecurityEntry(removed, 0, 0);
  // The last two carry no package at all, one being a bare image and the other not even that.
  return {
      package,
      SignedCopy(package, Sample(500, 7)),
      SignedCopy(pe32, Sample(64, 8), false),
      SignedCopy(unpadded, Sample(90, 9)),
      removed,
      MinimalPeImage(),
      Text("MZ but no image"),
  };
}

// The list is static because LLVMFuzzerTestOneInput keeps a pointer to one of its elements between
// runs. It picks that element by comparing the name with FUZZ_TARGET_NAME and aborts when none
// matches, so a target renamed here must be renamed in the build too.
const std::vector<FuzzTarget>& FuzzTargets() {
  static const std::vector<FuzzTarget> targets = {
      {"load_directory", &FuzzLoadDirectory, &PackageSeeds},
      {"archive_update", &FuzzArchiveUpdate, &ArchiveSeeds},
      {"apply", &FuzzApply, &PackageSeeds},
      {"package_locator", &FuzzPackageLocator, &PackageLocatorSeeds},
      {"inflate", &FuzzInflate, &InflateSeeds},
      {"delta", &FuzzDelta, &DeltaSeeds},
  };
  return targets;
}

}  // namespace hostile
