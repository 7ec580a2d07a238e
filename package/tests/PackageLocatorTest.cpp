// Signed patches: the package ends before the certificate table, and headers that lie about the
// table leave no package at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "package/PackageLocator.h"
#include "package/PackageUnpack.h"
#include "package/PackageWriter.h"
#include "package/PatchPackage.h"
#include "package/delta/DeltaFormat.h"
#include "package/delta/Sha256.h"
#include "package/testing/PackageBytes.h"
#include "package/testing/PeImage.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace package_testing;
using namespace platform::open_flags;
using testing_support::ReadWholeFile;
using testing_support::SampleBytes;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

// A signature's worth of bytes: not zero, not a package.
const Bytes kCertificate = SampleBytes(1500, 7);

class PackageLocatorTest : public ::testing::Test {
 protected:
  std::string PatchPath() const { return scratch_ / "patch.exe"; }

  // The minimal image with a package of `files` as PackageWriter writes it.
  Bytes MadePatch(const std::vector<FileSpec>& files, bool pe32Plus = true) {
    return PackageBytes(files, MinimalPeImage(pe32Plus));
  }

  std::optional<uint64_t> PackageEnd(const Bytes& bytes) {
    WriteWholeFile(PatchPath(), bytes);
    std::unique_ptr<platform::FileHandle> file =
        platform::SystemFileSystem().Open(PatchPath(), modeRead | shareDenyNone);
    EXPECT_TRUE(file);
    return package::FindPackageEnd(*file);
  }

  int Load(const Bytes& bytes) {
    WriteWholeFile(PatchPath(), bytes);
    return package_.LoadDirectory(PatchPath());
  }

  ScratchFolder scratch_;
  package::PatchPackage package_{platform::SystemFileSystem(), scratch_ / "patch.exe"};
};

const std::vector<FileSpec> kFiles = {{"Data/Item/Item.dat", SampleBytes(30'000, 1)},
                                      {"readme.txt", SampleBytes(333, 2)}};

TEST_F(PackageLocatorTest, SignedPatchLoadsChecksAndAppliesAsBeforeSigning) {
  for (const bool pe32Plus : {true, false}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    const Bytes unsigned_ = MadePatch(kFiles, pe32Plus);
    EXPECT_EQ(unsigned_.size() % 8, 0u) << "the writer leaves the signer nothing to pad";
    const Bytes signed_ = SignedCopy(unsigned_, kCertificate, pe32Plus);
    EXPECT_EQ(PackageEnd(signed_), unsigned_.size());

    ASSERT_EQ(Load(signed_), package::kResultLoaded);
    EXPECT_EQ(package_.footer(),
              (package::PackageFooter{package_format::kPackageMagic, 503, 502, 2}));
    EXPECT_TRUE(package_.Verify());
    ScratchFolder target;
    ASSERT_EQ(package::PackageUnpack(package_).Apply(target.path(), nullptr, nullptr),
              package::kResultApplied);
    EXPECT_EQ(ReadWholeFile(target / "Data/Item/Item.dat"), kFiles[0].contents);
    EXPECT_EQ(ReadWholeFile(target / "readme.txt"), kFiles[1].contents);
  }
}

// A package from a writer that did not pad: the signer's zero bytes lie between the footer and
// the table, whatever their number.
TEST_F(PackageLocatorTest, SignersPaddingOfAnyLengthIsSkipped) {
  const Bytes image = MinimalPeImage();
  for (std::size_t stubExtra = 0; stubExtra < 8; ++stubExtra) {
    Bytes stub = image;
    stub.resize(image.size() + stubExtra, 0x90);
    const Bytes unpadded = LayOutPackage(stub, {{"readme.txt", Deflate(kFiles[1].contents), 333}});
    SCOPED_TRACE("package of " + std::to_string(unpadded.size()) + " bytes");
    const Bytes signed_ = SignedCopy(unpadded, kCertificate);
    EXPECT_EQ(PackageEnd(signed_), unpadded.size());
    ASSERT_EQ(Load(signed_), package::kResultLoaded);
    EXPECT_TRUE(package_.Verify());
  }
}

// A package with delta entries ends in its own magic. Written by a writer that did not pad, the
// signer's zero bytes lie between its footer and the table as they do for any package.
TEST_F(PackageLocatorTest, SignersPaddingIsSkippedBehindAPackageWithDeltas) {
  const Bytes base = SampleBytes(5000, 3), result = SampleBytes(5100, 4);
  package::DeltaRecord record;
  record.method = package::EntryMethod::zstdDelta;
  record.baseSize = static_cast<uint32_t>(base.size());
  record.baseHash = package::Sha256::Of(base.data(), base.size());
  record.resultHash = package::Sha256::Of(result.data(), result.size());
  const Bytes frame = SampleBytes(700, 5);  // never decoded here
  for (std::size_t stubExtra = 0; stubExtra < 8; ++stubExtra) {
    Bytes stub = MinimalPeImage();
    stub.resize(stub.size() + stubExtra, 0x90);
    WriteWholeFile(PatchPath(), stub);
    {
      platform::File out(platform::SystemFileSystem());
      ASSERT_TRUE(out.Open(PatchPath(), modeWrite));
      out.Seek(0, platform::SeekFrom::end);
      package::PackageWriter writer(out);
      writer.AddDelta("Data/a.dat", frame.data(), frame.size(),
                      static_cast<uint32_t>(result.size()), record);
      writer.Finish(503, 502);
    }
    // The writer's own padding sits behind the streams: without it, the package another writer
    // makes.
    Bytes unpadded = ReadWholeFile(PatchPath());
    const std::size_t streamsEnd = stub.size() + frame.size();
    const std::size_t padding = unpadded.size() - streamsEnd - package::kDeltaRecordSize -
                                package_format::kDirectoryRecordSize - package_format::kFooterSize;
    unpadded.erase(unpadded.begin() + static_cast<std::ptrdiff_t>(streamsEnd),
                   unpadded.begin() + static_cast<std::ptrdiff_t>(streamsEnd + padding));
    SCOPED_TRACE("package of " + std::to_string(unpadded.size()) + " bytes");
    ASSERT_EQ(GetLE32(unpadded, unpadded.size() - kMagicFromEnd), package::kDeltaPackageMagic);

    const Bytes signed_ = SignedCopy(unpadded, kCertificate);
    EXPECT_EQ(PackageEnd(signed_), unpadded.size());
    ASSERT_EQ(Load(signed_), package::kResultLoaded);
    ASSERT_EQ(package_.entries().size(), 1u);
    EXPECT_TRUE(package_.entries()[0].delta.IsDelta());
  }
}

// A second signature nested into the first makes the one entry longer; the table still starts
// where it did.
TEST_F(PackageLocatorTest, GrownTableAndRemovedSignatureKeepThePackage) {
  const Bytes unsigned_ = MadePatch(kFiles);
  Bytes nested = SignedCopy(unsigned_, SampleBytes(4000, 9));
  EXPECT_EQ(PackageEnd(nested), unsigned_.size());
  EXPECT_EQ(Load(nested), package::kResultLoaded);

  // Removing a signature zeroes the entry and keeps the bytes in front of the table.
  Bytes removed(nested.begin(), nested.begin() + SecurityTableOffset(nested));
  SetSecurityEntry(removed, 0, 0);
  EXPECT_EQ(PackageEnd(removed), removed.size());
  EXPECT_EQ(Load(removed), package::kResultLoaded);
  EXPECT_TRUE(package_.Verify());
}

// The certificate table is never read as package bytes: a table that ends in a whole package
// (which a reader counting back from the end of the file would find) holds none.
TEST_F(PackageLocatorTest, BytesInsideTheTableAreNeverPackageBytes) {
  const Bytes aPackage = LayOutPackage({}, {{"readme.txt", Deflate(kFiles[1].contents), 333}});
  Bytes certificate((8 - aPackage.size() % 8) % 8, 0x55);
  certificate.insert(certificate.end(), aPackage.begin(), aPackage.end());
  const Bytes packageInTable = SignedCopy(MinimalPeImage(), certificate);
  ASSERT_EQ(GetLE32(packageInTable, packageInTable.size() - kMagicFromEnd),
            package_format::kPackageMagic);
  EXPECT_EQ(PackageEnd(packageInTable), SecurityTableOffset(packageInTable));
  EXPECT_EQ(Load(packageInTable), package::kResultBadPackage);
}

struct HeaderLie {
  const char* name;
  std::function<void(Bytes&)> lie;
  bool refused;  // no package at all; otherwise the package ends at the end of the file
};

// Every header a signed patch's locator reads, lying one at a time. A refusal and a file end that
// holds certificate bytes both load as no package.
TEST_F(PackageLocatorTest, HeadersThatLieAboutTheTableLeaveNoPackage) {
  const Bytes good = SignedCopy(MadePatch(kFiles), kCertificate);
  const uint32_t table = SecurityTableOffset(good);
  const uint32_t size = static_cast<uint32_t>(good.size() - table);
  const std::size_t optional = kOptionalHeaderOffset;
  const std::size_t kNumberOfSections = kPeSignatureOffset + 4 + 2;
  const HeaderLie lies[] = {
      {"table not 8-byte aligned", [&](Bytes& b) { SetSecurityEntry(b, table + 4, size - 4); },
       true},
      {"table ends before the file does", [&](Bytes& b) { b.resize(b.size() + 8, 0); }, true},
      {"table runs past the end of the file",
       [&](Bytes& b) { SetSecurityEntry(b, table, size + 8); }, true},
      {"table inside the headers",
       [&](Bytes& b) { SetSecurityEntry(b, 0x100, uint32_t(b.size() - 0x100)); }, true},
      {"table starts before SizeOfHeaders ends",
       [&](Bytes& b) { PutLE32(b, optional + 60, table + 8); }, true},
      {"table of 0 bytes at the end", [&](Bytes& b) { SetSecurityEntry(b, table + size, 0); },
       true},
      {"offset and size that wrap in 32 bits",
       [&](Bytes& b) { SetSecurityEntry(b, 0xFFFFFFF8u, uint32_t(b.size() + 8)); }, true},
      {"first entry longer than the table", [&](Bytes& b) { PutLE32(b, table, size + 1); }, true},
      {"first entry shorter than its header", [&](Bytes& b) { PutLE32(b, table, 7); }, true},
      {"unknown optional header format", [&](Bytes& b) { b[optional] = 0x07; }, true},
      {"optional header too short for the Security entry",
       [&](Bytes& b) { b[kPeSignatureOffset + 4 + 16] = 120; }, true},
      {"section table beyond the file",
       [&](Bytes& b) { b[kNumberOfSections] = b[kNumberOfSections + 1] = 0xFF; }, true},
      {"COFF header cut off by the end of the file",
       [&](Bytes& b) {
         PutLE32(b, 0x3C, uint32_t(b.size() - 8));
         std::copy_n("PE\0\0", 4, b.end() - 8);
       },
       true},
      {"four data directories: no Security entry", [&](Bytes& b) { PutLE32(b, optional + 108, 4); },
       false},
      {"no PE signature where MZ points", [&](Bytes& b) { b[kPeSignatureOffset] = 'X'; }, false},
      {"MZ points beyond the file", [&](Bytes& b) { PutLE32(b, 0x3C, 0xFFFFFFF0u); }, false},
  };
  for (const HeaderLie& row : lies) {
    SCOPED_TRACE(row.name);
    Bytes bytes = good;
    row.lie(bytes);
    const std::optional<uint64_t> end = PackageEnd(bytes);
    if (row.refused) {
      EXPECT_EQ(end, std::nullopt);
    } else {
      EXPECT_EQ(end, bytes.size());
    }
    EXPECT_EQ(Load(bytes), package::kResultBadPackage);
    EXPECT_TRUE(package_.entries().empty());
  }
}

// Files that are not PE images end their package where the file ends, whatever they hold.
TEST_F(PackageLocatorTest, FilesThatAreNotPeImagesEndAtTheirEnd) {
  const Bytes elfLike = LayOutPackage(Stub(), {{"readme.txt", Deflate(kFiles[1].contents), 333}});
  EXPECT_EQ(PackageEnd(elfLike), elfLike.size());
  EXPECT_EQ(Load(elfLike), package::kResultLoaded);
  for (const Bytes& tiny : {Bytes{}, Bytes{'M'}, Bytes{'M', 'Z'}, Bytes(63, 0)}) {
    EXPECT_EQ(PackageEnd(tiny), tiny.size());
  }
}

TEST_F(PackageLocatorTest, WriterRefusesASignedStubAndSaysWhy) {
  WriteWholeFile(scratch_ / "signed.exe", SignedCopy(MinimalPeImage(), kCertificate));
  WriteWholeFile(scratch_ / "unsigned.exe", MinimalPeImage());
  try {
    package::RefuseSignedStub(platform::SystemFileSystem(), scratch_ / "signed.exe");
    ADD_FAILURE() << "a signed stub was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("is signed"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("sign the patch"), std::string::npos) << error.what();
  }
  // A stub with a malformed table is refused too: it was signed once, or means to look so.
  Bytes lying = SignedCopy(MinimalPeImage(), kCertificate);
  lying.push_back(0);
  WriteWholeFile(scratch_ / "lying.exe", lying);
  EXPECT_THROW(package::RefuseSignedStub(platform::SystemFileSystem(), scratch_ / "lying.exe"),
               std::invalid_argument);
  EXPECT_NO_THROW(
      package::RefuseSignedStub(platform::SystemFileSystem(), scratch_ / "unsigned.exe"));
  EXPECT_NO_THROW(
      package::RefuseSignedStub(platform::SystemFileSystem(), scratch_ / "missing.exe"));
}

}  // namespace
