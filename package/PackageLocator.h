// Where the package of a patch ends.
//
// A patch is the updater's executable image with the package appended, its footer last. A
// publisher may sign the patch afterwards: the signer pads the file with zero bytes to a multiple
// of 8, appends a certificate table and records the table's file offset and size in the Security
// entry (index 4) of the image's data directories. In such a file the package ends where the
// certificate table starts, less 0 to 7 zero padding bytes. A file that is not a PE image (the
// native stub's patches), or a PE image whose Security entry is (0, 0), ends its package at the
// end of the file.
//
// Every header field is hostile: offsets are checked in 64-bit arithmetic against the file's
// length before anything is read at them, and nothing of the certificate table is ever taken as a
// package byte. doc/package-format.md has the layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/File.h"
#include "platform/FileSystemWrapper.h"

namespace package {

// What the PE headers of a file say about its certificate table.
struct CertificateTableLookup {
  enum class State {
    none,       // not a PE image, or a PE image whose Security entry is (0, 0) or absent
    found,      // a table that is 8-byte aligned, lies after the headers, ends exactly at the end
                // of the file and starts with an entry whose length fits inside it
    malformed,  // a PE image whose headers or Security entry do not hold up
  };
  State state = State::none;
  uint64_t offset = 0;  // the table's file offset, when found
  uint64_t size = 0;    // its size in bytes, when found
};

// Reads the headers of the file open in `file` (its position is changed). Read errors throw
// platform::FileError.
CertificateTableLookup FindCertificateTable(platform::FileHandle& file);

// The offset just past the package's last byte (its footer's end): the file's length when there
// is no certificate table; with one, the table's offset less the smallest padding of 0 to 7 zero
// bytes that leaves a package magic (of whole files or with deltas) 16 bytes before the end (the
// table's offset when none does, so that no package is found). Nothing when the headers are
// malformed: the file holds no package. Read errors throw platform::FileError.
std::optional<uint64_t> FindPackageEnd(platform::FileHandle& file);

// True when the file at `path` is a PE image whose Security entry is set (a well-formed table or
// not): appending to it would invalidate a signature. Nothing when it cannot be opened. Read
// errors throw platform::FileError.
std::optional<bool> HasSecurityEntry(platform::FileSystem& fileSystem, const std::string& path);

// A read-only view of package files: every file it opens looks as long as its package, so that
// the reader never sees the padding or the certificate table of a signed patch. A file whose
// headers are malformed looks empty. The package's end is found on the first operation that needs
// it, so opening throws nothing; later read errors throw platform::FileError. Writing through the
// view is a FileError. Everything but Open passes through to the file system underneath.
class PackageFileSystem : public platform::FileSystemWrapper {
 public:
  explicit PackageFileSystem(platform::FileSystem& base) : FileSystemWrapper(base) {}

  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override;
};

}  // namespace package
