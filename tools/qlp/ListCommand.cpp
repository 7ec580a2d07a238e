// qlp list ARCHIVE [--json]
#include <iomanip>

#include "platform/Text.h"
#include "tools/qlp/ArchiveReport.h"
#include "tools/qlp/Json.h"
#include "tools/qlp/QlpCommands.h"
#include "tools/qlp/Recovery.h"

namespace qlp {

namespace {

// std::hex stays in force on a stream until it is changed, so std::dec must follow the magic or
// the versions and sizes after it would print in hexadecimal.
void PrintText(const ArchiveInspection& archive, std::ostream& out) {
  const archive::ArchiveHeader& h = archive.header;
  out << "magic           0x" << std::hex << std::uppercase << h.magic << std::dec << "\n"
      << "createdVersion  " << h.createdVersion << "\n"
      << "version         " << h.version << "\n"
      << "indexOffset     " << h.indexOffset << "\n"
      << "indexSize       " << h.indexSize << "\n"
      << "records         " << archive.records.size() << "\n";
  out << std::setw(10) << "offset" << std::setw(11) << "size"
      << "  name\n";
  // std::setw holds for one value only and is set again for each column. A 32-bit number has at
  // most 10 digits, so the 11 wide size column keeps a space after the offset. The casts print
  // unsigned: a field with all 32 bits set shows as 4294967295.
  for (const archive::ArchiveIndexEntry& r : archive.records) {
    out << std::setw(10) << static_cast<uint32_t>(r.offset) << std::setw(11)
        << static_cast<uint32_t>(r.size) << "  " << platform::GbkToUtf8(r.name) << "\n";
  }
}

void PrintJson(const ArchiveInspection& archive, std::ostream& out) {
  const archive::ArchiveHeader& h = archive.header;
  out << "{\"magic\": " << h.magic << ", \"createdVersion\": " << h.createdVersion
      << ", \"version\": " << h.version << ", \"indexOffset\": " << h.indexOffset
      << ", \"indexSize\": " << h.indexSize << ",\n \"records\": [";
  // The separator goes before each record and gains its comma only after the first, so two records
  // get one comma between them and none trails. With no records the output ends in "[]}" on the
  // same line.
  const char* separator = "\n  ";
  for (const archive::ArchiveIndexEntry& r : archive.records) {
    out << separator << "{\"offset\": " << static_cast<uint32_t>(r.offset)
        << ", \"size\": " << static_cast<uint32_t>(r.size)
        << ", \"name\": " << JsonString(platform::GbkToUtf8(r.name)) << "}";
    separator = ",\n  ";
  }
  out << (archive.records.empty() ? "]}\n" : "\n ]}\n");
}

}  // namespace

int ListCommand(const Words& words, Console& console) {
  bool json = false;
  Words positional;
  for (const std::string& word : words) {
    if (word == "--json") {
      json = true;
    } else if (word.starts_with("--")) {
      return BadUsage(console, "list does not know the option " + word);
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() != 1) return BadUsage(console, "list needs exactly one ARCHIVE");
  if (!RecoverBeforeUse(console, positional[0])) return kFailed;
  std::string error;
  const auto archive = InspectArchive(console.fs, positional[0], error);
  if (!archive) {
    console.err << "qlp: " << error << "\n";
    return kFailed;
  }
  // Out of range means no records were read, so without this stop a damaged archive would be
  // listed as an empty one. Nothing has gone to `out` yet, so a failed list leaves it empty, with
  // --json too.
  if (!archive->indexSizeInRange) {
    console.err << "qlp: " << positional[0] << " is damaged: its index size "
                << archive->header.indexSize << " is larger than the index region\n";
    return kFailed;
  }
  if (json) {
    PrintJson(*archive, console.out);
  } else {
    PrintText(*archive, console.out);
  }
  return kDone;
}

}  // namespace qlp
