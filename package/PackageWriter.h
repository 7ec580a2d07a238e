// Writes a package: one zlib stream per file, then the directory, then the footer, appended to a
// file that already holds the updater stub. The inverse of PatchPackage::LoadDirectory.
//
// The writer streams: a file passes through two fixed 1 MiB buffers, so memory does not grow with
// the size of the files (only the directory, 132 bytes per file, is kept until Finish).
//
// Errors: a stored path that the updater could not apply (empty, more than 119 bytes, a NUL, or a
// path that would land outside the folder it is applied to: a ".." component, a ':', a reserved
// device name) is a std::invalid_argument naming the path; a package that would pass 2 GiB is a
// std::length_error; a zlib level outside 0..9 is a std::invalid_argument; calls after Finish are
// a std::logic_error; file errors are platform::FileError. After an exception the entry that was
// being added is not recorded.
//
// Three footers (doc/package-format.md): "KCAP" for whole files only, "KCAD" once a delta entry is
// added, "KCAR" (a release package, made from several older releases) once a fallback or a
// removal is added or SetReleasePackage asks for it. A package that needs none of the later ones
// is written exactly as before they existed, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "package/PackageFormat.h"
#include "package/delta/DeltaFormat.h"
#include "platform/File.h"

namespace package {

// Refuses, with a std::invalid_argument that says why, a stub that is already signed (a PE image
// whose Security entry is set): a package appended behind a signature would invalidate it. The
// patch is signed after it is made. A stub that cannot be opened passes; copying it reports that.
void RefuseSignedStub(platform::FileSystem& fileSystem, const std::string& stubPath);

class PackageWriter {
 public:
  // `out` is open for writing and positioned at its end (after the stub executable image).
  explicit PackageWriter(platform::File& out, int level = 9);
  ~PackageWriter();
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // zlib level for the following entries.
  void SetLevel(int level);
  // Compresses `source` from its start to its end as one zlib stream recorded under `path`.
  void AddFile(const std::string& path, platform::File& source);
  void AddBytes(const std::string& path, const void* data, std::size_t size);
  // Records `stream`, a complete zlib stream of a file of `unpackedSize` bytes made elsewhere,
  // under `path`.
  void AddPackedStream(const std::string& path, const void* stream, std::size_t size,
                       uint32_t unpackedSize);
  // Records `frame`, a zstd frame that decodes to `resultSize` bytes against the base that
  // `delta` names, as a delta entry under `path`. The package then gets a delta table and the
  // footer kDeltaPackageMagic (doc/package-format.md); a std::invalid_argument when `delta` is
  // not a delta record within the limits.
  void AddDelta(const std::string& path, const void* frame, std::size_t size, uint32_t resultSize,
                const DeltaRecord& delta);

  // Release packages. A file's alternatives are the deltas and the fallback recorded one after
  // the other under one stored path (byte for byte): the patcher leaves a file that already has
  // `resultHash` alone, else applies the delta whose base it holds, else the fallback, else
  // refuses the update before its first write.
  //
  // Compresses `source` from its start to its end as one zlib stream, recorded under `path` as
  // the fallback of the alternatives in front of it: the whole file, for an installation that
  // holds none of their bases. `resultHash` is the SHA-256 of `source`'s bytes. Makes the
  // package a release package.
  void AddFallback(const std::string& path, platform::File& source, const Sha256Digest& resultHash);
  // The same with `stream`, a complete zlib stream of a file of `unpackedSize` bytes made
  // elsewhere (as AddPackedStream).
  void AddPackedFallback(const std::string& path, const void* stream, std::size_t size,
                         uint32_t unpackedSize, const Sha256Digest& resultHash);
  // Records that the update removes the file or archive record `path` names (checked as every
  // stored path is): a record without stream. Makes the package a release package.
  void AddRemoval(const std::string& path);
  // Asks for a release package even without fallback or removal: for a file with several deltas,
  // or a delta whose result an installation in the range may already hold, which a "KCAD"
  // patcher would refuse as a wrong base. With false, withdraws an earlier request; a fallback or
  // a removal still makes a release package.
  void SetReleasePackage(bool release = true) { releaseRequested_ = release; }
  // Whether Finish writes the footer kReleasePackageMagic.
  bool IsReleasePackage() const { return releaseRequested_ || hasReleaseEntry_; }

  // Appends the delta table (only when a delta entry was added, or in a release package), the
  // directory and the footer, with 0 to 7 zero bytes in front of them so that the file ends on a
  // multiple of 8: a signer then appends its certificate table right behind the footer, without
  // padding of its own. A release package must keep the rules its patcher relies on, or Finish
  // writes nothing and throws a std::invalid_argument naming the path: in a run of alternatives
  // every record has the same size and result hash, no two deltas the same base, and a fallback
  // comes last; and no name is both written and removed (as Windows reads a plain file's name,
  // as the archive reads an archive name).
  void Finish(uint32_t newVersion, uint32_t minVersion);

  // The records written so far, in order.
  const std::vector<DirectoryRecord>& records() const { return records_; }

 private:
  // Reads up to `count` bytes of the file being added into `buffer`; 0 at its end.
  using ReadFunction = std::function<std::size_t(void* buffer, std::size_t count)>;
  void AddStream(const std::string& path, const ReadFunction& read);
  void CheckOpen() const;
  // Throws std::invalid_argument when a release package breaks a rule Finish names.
  void CheckReleaseRules() const;

  platform::File& out_;
  int level_;
  bool finished_ = false;
  std::vector<DirectoryRecord> records_;
  // The entries that are not whole files (deltas, fallbacks, removals): the position of their
  // record in records_, and their delta record.
  std::vector<std::pair<std::size_t, DeltaRecord>> deltas_;
  bool releaseRequested_ = false;
  bool hasReleaseEntry_ = false;  // a fallback or a removal was added
  std::unique_ptr<uint8_t[]> inBuffer_;
  std::unique_ptr<uint8_t[]> outBuffer_;
};

}  // namespace package
