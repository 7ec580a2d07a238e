// One resource archive: its header, its file and, once opened for update, its catalogue.
//
// Use for an update: OpenForUpdate, then per file PlaceFile and a write of exactly `size` bytes
// through `file` from where PlaceFile left it, then set header.version, CommitIndex, and close
// `file`. The index on disk changes only at CommitIndex; there is no journal, so an update
// stopped before the commit leaves bytes written under the old index.
//
// Opening reports failure with false and never throws. Every later failure of the file layer is
// platform::FileError, which nothing here catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveCatalogue.h"
#include "archive/ArchiveFormat.h"
#include "platform/File.h"

class ResourceArchive {
 public:
  explicit ResourceArchive(platform::FileSystem& fs = platform::SystemFileSystem());

  // As last read or written. The caller sets `version` before CommitIndex.
  ArchiveHeader header{};
  // Open from a successful OpenForUpdate until the caller closes it.
  platform::File file;

  // Reads the 20-byte header into `header` through a file of its own, opened read-only with
  // full sharing. True when all 20 bytes were read; nothing in them is checked. A short file
  // leaves the bytes it had in the front of `header`.
  bool ReadHeader(const std::string& path);

  // Replaces whatever is at `path` by a new archive of `version`: header, the notice's record,
  // a zeroed index region and the 54-byte notice, 2,097,226 bytes in all. `header` is set first;
  // false only when the file cannot be created.
  bool CreateEmpty(const std::string& path, uint32_t version);

  // Opens `path` for reading and writing (others may only read) and loads the catalogue from
  // the index. False, with `file` closed and the catalogue empty, when the file cannot be
  // opened, holds fewer than 20 bytes, or has an index that cannot be trusted: an index size
  // that is negative or larger than the index region, or a record with a negative offset or
  // size, an end past 2^31 - 1, data below the data area, or data that overlaps another
  // record's (a later record of the same name is not counted). A partial last record and records
  // past the end of the file are ignored; of records whose names differ only in the case of
  // ASCII letters the first wins.
  bool OpenForUpdate(const std::string& path);

  // Makes room for `size` bytes under `name` (see ArchiveCatalogue::Place) and seeks `file` to
  // where they go; writes nothing. False, with catalogue and position unchanged, when refused.
  bool PlaceFile(const std::string& name, int32_t size);

  // Writes the header (with `indexSize` for the records) and the index from the catalogue,
  // directly behind each other at offset 0. Index bytes behind the new index are left as they
  // were. False, writing nothing, when the catalogue holds more than 16384 records.
  bool CommitIndex();

  // The catalogue in list order, the reserved extent "HeaderFileName" first.
  std::vector<ArchiveIndexEntry> Extents() const { return catalogue_.Extents(); }
  // The extent recorded under the name key of `name`, in the letter case the next commit writes.
  std::optional<ArchiveIndexEntry> Find(const std::string& name) const {
    return catalogue_.Find(name);
  }
  std::size_t NameCount() const { return catalogue_.NameCount(); }

 private:
  platform::FileSystem* fs_;
  ArchiveCatalogue catalogue_;
};
