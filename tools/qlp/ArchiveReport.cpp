/*
 * Reads the header and index of an archive without changing it, and judges what they say.
 * InspectArchive gathers the raw facts into an ArchiveInspection, which the other checks take as
 * input and never alter. FindProblems lists the faults of the whole archive, while FindRecord and
 * UnreadableReason serve a caller who wants a single record. CopyBytes then moves such a record's
 * bytes from one open file to another. Offsets and sizes are held signed but compared as unsigned
 * 64-bit values, so a damaged record still gives meaningful numbers.
 */
#include "tools/qlp/ArchiveReport.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "archive/IndexReader.h"
#include "archive/NameKey.h"
#include "platform/Text.h"

namespace qlp {

using namespace archive_format;

namespace {

std::string Hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << value;
  return out.str();
}

// The number is the zero-based position in the index, and the name is turned from GBK into UTF-8
// for display.
std::string Describe(std::size_t number, const archive::ArchiveIndexEntry& record) {
  return "record " + std::to_string(number) + " (" + platform::GbkToUtf8(record.name) + ")";
}

// The record's numbers as the format stores them: unsigned.
uint64_t Offset(const archive::ArchiveIndexEntry& r) {
  return static_cast<uint32_t>(r.offset);
}
// A stored size of 0xFFFFFFFF, held as -1, comes out as 4294967295. Widening the signed value
// directly would give a huge 64-bit number instead.
uint64_t Size(const archive::ArchiveIndexEntry& r) {
  return static_cast<uint32_t>(r.size);
}
// Added in 64 bits, so two large 32-bit values cannot wrap round to a small end.
uint64_t End(const archive::ArchiveIndexEntry& r) {
  return Offset(r) + Size(r);
}

// Sweeps the records by offset and compares each with the one reaching furthest so far, not just
// with its neighbour. With A at 100-500, B at 200-300 and C at 400-450, C clears B but is still
// reported against A. A record starting exactly at 500 only touches A and is no overlap.
void FindOverlaps(const std::vector<archive::ArchiveIndexEntry>& records,
                  std::vector<std::string>& problems) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Empty records occupy no bytes, so their offsets cannot collide with anything.
    if (records[i].size != 0) order.push_back(i);
  }
  // Being stable, the sort keeps records with equal offsets in index order, and the messages come
  // out the same each time.
  std::stable_sort(order.begin(), order.end(), [&records](std::size_t a, std::size_t b) {
    return Offset(records[a]) < Offset(records[b]);
  });
  std::size_t widest = 0;  // of the records so far, the one that reaches furthest
  bool any = false;
  for (std::size_t i : order) {
    if (any && Offset(records[i]) < End(records[widest])) {
      problems.push_back(Describe(widest, records[widest]) + " and " + Describe(i, records[i]) +
                         " overlap");
    }
    if (!any || End(records[i]) > End(records[widest])) widest = i;
    any = true;
  }
}

}  // namespace

// Returns nothing, with `error` set, only if the file cannot be opened or is too short for a
// header. Other damage, a wrong magic included, is left in the result for FindProblems to name.
std::optional<ArchiveInspection> InspectArchive(platform::FileSystem& fs, const std::string& path,
                                                std::string& error) {
  platform::File file(fs);
  if (!file.Open(path, kReadHeaderFlags)) {
    error =
        fs.Exists(path) ? "cannot open " + path + " for reading" : "there is no archive " + path;
    return std::nullopt;
  }
  ArchiveInspection archive;
  archive.fileLength = file.GetLength();
  uint8_t raw[kHeaderSize];
  if (file.Read(raw, sizeof raw) != sizeof raw) {
    error = path + " is not an archive: it holds " + std::to_string(archive.fileLength) +
            " bytes, fewer than the 20 of an archive header";
    return std::nullopt;
  }
  archive.header = DecodeHeader(raw);
  // When the index cannot be read the header and file length are still returned, so a caller must
  // look at indexSizeInRange before relying on the records.
  if (auto records = archive::ReadIndex(file, archive.header)) {
    archive.indexSizeInRange = true;
    archive.records = std::move(*records);
  }
  return archive;
}

// An empty list means no problem was found. A wrong magic or index offset does not stop the
// search, so one call reports as much as it can.
std::vector<std::string> FindProblems(const ArchiveInspection& archive) {
  std::vector<std::string> problems;
  const archive::ArchiveHeader& h = archive.header;
  if (h.magic != kMagic) {
    problems.push_back("the header's magic is " + Hex(h.magic) + ", not " + Hex(kMagic));
  }
  if (h.indexOffset != kHeaderSize) {
    problems.push_back("the index starts at " + std::to_string(h.indexOffset) +
                       ", not at 20 behind the header");
  }
  if (!archive.indexSizeInRange) {
    problems.push_back("the index size " + std::to_string(h.indexSize) +
                       " is larger than the index region of " + std::to_string(kIndexRegionSize) +
                       " bytes; no record can be trusted");
    // Without a usable index size there are no records to go through, and the checks below would
    // only add misleading messages.
    return problems;
  }
  if (h.indexSize % kIndexRecordSize != 0) {
    problems.push_back(
        "the index size " + std::to_string(h.indexSize) + " is not a multiple of 128; its last " +
        std::to_string(h.indexSize % kIndexRecordSize) + " bytes are no whole record");
  }
  // Rounds down to whole records: an index size of 300 gives 2 records, and the check above
  // reports the 44 bytes left over.
  const std::size_t stored = h.indexSize / kIndexRecordSize;
  if (archive.records.size() < stored) {
    problems.push_back("the file ends inside the index: " + std::to_string(archive.records.size()) +
                       " of " + std::to_string(stored) + " records could be read");
  }

  std::map<std::string, std::size_t> firstOfKey;
  for (std::size_t i = 0; i < archive.records.size(); ++i) {
    const archive::ArchiveIndexEntry& r = archive.records[i];
    const std::string what = Describe(i, r);
    if (r.name.size() == kNameFieldSize) {
      problems.push_back(what + " has a name of 120 bytes without its NUL");
    }
    // A negative value is an unsigned one of 2 GiB or more. The end is tested as well because two
    // acceptable values can add up to too much: offset 2147483000 with size 1000 ends at
    // 2147484000.
    if (r.offset < 0 || r.size < 0 || End(r) > static_cast<uint64_t>(kMaxEnd)) {
      problems.push_back(what + " reaches past 2 GiB (offset " + std::to_string(Offset(r)) +
                         ", size " + std::to_string(Size(r)) + ")");
    } else if (r.size > 0 && Offset(r) < kDataStart) {
      problems.push_back(what + " lies inside the header and index region (offset " +
                         std::to_string(Offset(r)) + ")");
    }
    // Separate from the chain above, so one record can be reported both for its range and for
    // running past the file.
    if (r.size > 0 && End(r) > archive.fileLength) {
      problems.push_back(what + " ends at " + std::to_string(End(r)) +
                         ", past the end of the file at " + std::to_string(archive.fileLength));
    }
    // emplace keeps the first entry for a key, so a third record of the same name is also reported
    // against the first one, not the second.
    const auto [first, isNew] = firstOfKey.emplace(archive::NameKey(r.name), i);
    if (!isNew) {
      problems.push_back(what + " has the same name as record " + std::to_string(first->second));
    }
  }
  FindOverlaps(archive.records, problems);
  return problems;
}

// Compares by NameKey, as the duplicate check does. When several records share a key, the one
// earliest in the index is returned.
std::optional<std::size_t> FindRecord(const ArchiveInspection& archive,
                                      const std::string& gbkName) {
  const std::string key = archive::NameKey(gbkName);
  for (std::size_t i = 0; i < archive.records.size(); ++i) {
    if (archive::NameKey(archive.records[i].name) == key) return i;
  }
  return std::nullopt;
}

// Nothing returned means the bytes can be read. Only the first reason that applies is given, and
// an empty record passes whatever its offset, since there is nothing to read.
std::optional<std::string> UnreadableReason(const ArchiveInspection& archive,
                                            const archive::ArchiveIndexEntry& record) {
  if (record.size == 0) return std::nullopt;
  if (record.offset < 0 || record.size < 0) return "its offset or size is past 2 GiB";
  if (Offset(record) < kDataStart) return "it lies inside the header and index region";
  if (End(record) > archive.fileLength) return "it reaches past the end of the archive";
  return std::nullopt;
}

// Seeks only in `from`, and writes to `to` at its current position. The size must not be negative,
// as it would turn into an enormous buffer length; a record that UnreadableReason lets through
// meets this.
void CopyBytes(platform::File& from, int64_t offset, int64_t size, platform::File& to) {
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<int64_t>(size, 1 << 20)));
  from.Seek(offset, platform::SeekFrom::begin);
  while (size > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(size, buffer.size()));
    const std::size_t got = from.Read(buffer.data(), want);
    if (got == 0) throw platform::FileError("read", from.GetPath(), "the file ended early");
    to.Write(buffer.data(), got);
    size -= static_cast<int64_t>(got);
  }
}

}  // namespace qlp
