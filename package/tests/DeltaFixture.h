// The fixture of the tests of delta entries and of packages made from several releases: an
// installation at 502 (patch archive, base archive, plain files) on the in-memory file system, and
// makers of delta packages and edited files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ApplyTestSupport.h"
#include "archive/ArchiveFormat.h"
#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "package/PackageWriter.h"
#include "package/delta/DeltaEncoder.h"

namespace package_testing {

using testing_support::SampleBytes;

// One file of the update: its previous version (the base; empty with `whole` for a new file) and
// its new one.
struct Change {
  std::string path;
  Bytes base;
  Bytes result;
  bool whole = false;
};

// Stub() and a package of `changes`, every one a delta but those marked whole.
inline void WriteDeltaPackage(testing_support::MemoryFileSystem& files, const std::string& path,
                              const std::vector<Change>& changes, uint32_t newVersion = 503,
                              uint32_t minVersion = 502) {
  files.WriteWholeFile(path, Stub());
  platform::File out(files);
  ASSERT_TRUE(out.Open(path, platform::open_flags::modeWrite));
  out.Seek(0, platform::SeekFrom::end);
  package::PackageWriter writer(out);
  for (const Change& change : changes) {
    if (change.whole) {
      writer.AddBytes(change.path, change.result.data(), change.result.size());
      continue;
    }
    const Bytes frame = mkpatch::MakeDelta(change.base, change.result, 3, 1);
    writer.AddDelta(change.path, frame.data(), frame.size(),
                    static_cast<uint32_t>(change.result.size()),
                    DeltaRecordOf(change.base, change.result));
  }
  writer.Finish(newVersion, minVersion);
}

// `base` with `count` scattered runs of 64 bytes rewritten, then cut or extended to `size`.
inline Bytes Edited(const Bytes& base, std::size_t size, uint32_t seed) {
  Bytes result = base;
  const Bytes noise = SampleBytes(64 * 8, seed);
  for (std::size_t i = 0; i < 8 && result.size() > 64; ++i) {
    const std::size_t at = (i * 7919 + seed * 131) % (result.size() - 64);
    std::copy(noise.begin() + 64 * i, noise.begin() + 64 * (i + 1), result.begin() + at);
  }
  const Bytes tail = SampleBytes(size > result.size() ? size - result.size() : 0, seed + 1);
  result.resize(std::min(size, result.size()));
  result.insert(result.end(), tail.begin(), tail.end());
  return result;
}

// The bytes an archive's index gives `name`; nothing when it has no record of it.
inline std::optional<Bytes> StoredBytes(const testing_support::MemoryFileSystem& files,
                                        const std::string& archivePath, const std::string& name) {
  const Bytes archive = files.ReadWholeFile(archivePath);
  for (const archive::ArchiveIndexEntry& record : archive_testing::IndexOf(archive)) {
    if (record.name == name) {
      return Bytes(archive.begin() + record.offset, archive.begin() + record.offset + record.size);
    }
  }
  return std::nullopt;
}

class DeltaTest : public ApplyFixture {
 protected:
  DeltaTest() { intoArchive_ = true; }

  std::string PatchArchive() const { return InTarget("Data/Patch0.qlp"); }
  std::string BaseArchive() const { return InTarget(package::kBaseArchiveName); }

  // An archive of data version 502 at `path` holding `files`.
  void MakeArchive(const std::string& path, const std::map<std::string, Bytes>& files) {
    MakeFolders(path.substr(0, path.find_last_of('/')));
    archive::ResourceArchive archive(memory_);
    ASSERT_TRUE(archive.CreateEmpty(path, 502));
    ASSERT_TRUE(archive.OpenForUpdate(path, archive::Journaling::unjournaled));
    for (const auto& [name, bytes] : files) {
      ASSERT_TRUE(archive.PlaceFile(name, static_cast<int32_t>(bytes.size())));
      archive.Write(bytes.data(), bytes.size());
    }
    ASSERT_TRUE(archive.CommitIndex());
    archive.Close();
  }

  // A 32-bit field of a package set to another value, and why that package must be refused.
  struct FieldChange {
    const char* why;
    std::size_t offset;
    uint32_t value;
  };
  // Each change made alone to the package `good`: LoadDirectory refuses every one, with no entry.
  void ExpectEachChangeRefused(const Bytes& good, const std::vector<FieldChange>& changes) {
    for (const FieldChange& change : changes) {
      SCOPED_TRACE(change.why);
      Bytes bad = good;
      PutLE32(bad, change.offset, change.value);
      WriteWholeFile(PackagePath(), bad);
      EXPECT_EQ(package_.LoadDirectory(PackagePath()), package::kResultBadPackage);
      EXPECT_TRUE(package_.entries().empty());
    }
  }

  // An installation at 502: `inPatch` in the patch archive, `inBase` in the base archive, `plain`
  // as plain files.
  void Install(const std::map<std::string, Bytes>& inPatch,
               const std::map<std::string, Bytes>& inBase,
               const std::map<std::string, Bytes>& plain) {
    MakeArchive(PatchArchive(), inPatch);
    MakeArchive(BaseArchive(), inBase);
    for (const auto& [name, bytes] : plain)
      WriteWholeFile(InTarget(name), bytes);
  }
};

}  // namespace package_testing
