// The base of a delta entry: the installation's current file of the entry's name. For an entry
// bound for the patch archive that is the archive's record of the name when it has one, otherwise
// the base archive's (Data/Data.qlp, read, never written); for any other entry it is the plain
// file below the target folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ResourceArchive.h"
#include "package/ArchiveRouting.h"
#include "package/delta/DeltaFormat.h"
#include "platform/File.h"

namespace package {

// A base's bytes in memory. Its elements are left uninitialised when it grows: every byte is read
// from the file right after, and zeroing tens of MiB first would cost as much as the read.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using BaseBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// A base as the decoder reads it: a read-only mapping of its range of the file where the file
// system maps files, so that it costs address space and the system's page cache rather than
// private memory; otherwise a copy in memory.
class DeltaBase {
 public:
  const uint8_t* data() const { return mapped_ ? mapped_->data() : copy_.data(); }
  std::size_t size() const { return mapped_ ? mapped_->size() : copy_.size(); }
  // Lets go of the bytes. A mapping must be gone before its file may be replaced (Windows
  // refuses to rename over a mapped file).
  void Release() {
    mapped_.reset();
    copy_ = {};
  }

 private:
  friend class DeltaBases;
  std::unique_ptr<platform::MappedRange> mapped_;
  BaseBytes copy_;
};

class DeltaBases {
 public:
  // `patchArchive` is open for update when archive-bound bases are asked for (its file is read,
  // which moves its position); `target` ends in a separator.
  DeltaBases(platform::FileSystem& fileSystem, archive::ResourceArchive& patchArchive,
             std::string target);
  ~DeltaBases();

  // Why the base of the entry stored under `relativePath` (folder + "/" + file name) is not the
  // one `record` names, in words for the user, or nothing when it is: its size and SHA-256 match.
  // Reads the whole base, through a mapping where the file system maps files. Where it does
  // not, with `keep`, a base that matches stays in memory, in place of any kept before, for the
  // next Load of the same name: the bytes that were hashed are the bytes the decoder gets, so
  // the base is read and hashed once. The caller keeps a base only while nothing it writes can
  // take the name's place. File errors throw platform::FileError; memory that cannot be had
  // for a kept base throws std::bad_alloc.
  std::optional<std::string> Check(const std::string& relativePath, bool archiveBound,
                                   const DeltaRecord& record, bool keep = false);
  // Puts the base into `into`: the kept one when Check kept this name's, otherwise mapped anew
  // or, where the file system cannot map, read anew. False when there is none, or its size is
  // not record.baseSize. A base had anew is not hashed again: one changed since Check makes a
  // result whose hash fails. Memory that cannot be had for a copy throws std::bad_alloc.
  bool Load(const std::string& relativePath, bool archiveBound, const DeltaRecord& record,
            DeltaBase& into);

  // The size and SHA-256 of the installation's current file of that name, as Check finds it;
  // nothing when there is none. Hashed where it lies (mapped) or in pieces, so memory stays small.
  // File errors throw platform::FileError.
  struct Fingerprint {
    uint64_t size = 0;
    Sha256Digest hash{};
  };
  std::optional<Fingerprint> FingerprintOf(const std::string& relativePath, bool archiveBound);
  // Whether the base archive (Data/Data.qlp) holds a record of `name` (the first of its name,
  // its bytes inside the file).
  bool BaseArchiveHolds(const std::string& name) { return FindInBaseArchive(name).has_value(); }

 private:
  // Where the base's bytes are: an open file and a range of it.
  struct Source {
    const platform::File* file;
    uint64_t offset;
    uint64_t size;
    std::unique_ptr<platform::File> owned;  // a plain file opened for this base
  };
  std::optional<Source> Find(const std::string& relativePath, bool archiveBound);
  // The SHA-256 of the bytes of `source` that could be read, and how many: hashed where they lie
  // when the file system maps them, otherwise read in pieces (into kept_, sized to the whole
  // source, with `keep`; through buffer_ without), the hash beside the reads.
  struct Hashed {
    Sha256Digest digest{};
    uint64_t read = 0;
    bool mapped = false;
  };
  Hashed Hash(Source& source, bool keep);
  // The base archive's record of `name`, opening and reading its index the first time.
  std::optional<archive::ArchiveIndexEntry> FindInBaseArchive(const std::string& name);

  platform::FileSystem& fileSystem_;
  archive::ResourceArchive& patchArchive_;
  std::string target_;
  bool baseArchiveRead_ = false;
  platform::File baseArchive_;
  std::vector<archive::ArchiveIndexEntry> baseRecords_;
  std::vector<uint8_t> buffer_;
  // The base Check kept, and the name and place it was asked for under.
  BaseBytes kept_;
  std::string keptPath_;
  bool keptArchiveBound_ = false;
};

}  // namespace package
