/*
 * Holds what qlp says about its own use: the full help and the short complaint about wrong words.
 * The two differ in stream and exit code: main writes the help to standard output and returns
 * kDone, while BadUsage writes to console.err and returns kBadUsage. Output that a script captures
 * therefore never holds a complaint from here.
 */
#include <cstdint>

#include "tools/qlp/QlpCommands.h"

namespace qlp {

// The raw string is printed as it stands, line breaks and indentation included, and starts right
// after the opening parenthesis so that no blank line comes first. The pointer is to a literal, so
// callers never free it. The option names and exit codes in it are plain text and must be kept in
// step with the commands by hand.
const char* UsageText() {
  return R"(qlp: look into and edit resource archives (.qlp)

usage:
  qlp create ARCHIVE VERSION [--force]
      Make a new empty archive of data version VERSION. An existing file is only
      replaced with --force.
  qlp list ARCHIVE [--json]
      Show the header's fields, then one line per index record: offset, size, name.
  qlp add ARCHIVE [--version N] NAME=FILE...
      Store each FILE under NAME (a path such as Data/Item/Item.dat; the first '='
      ends the name), in the first free gap that fits, then write the index once.
      --version N also sets the archive's data version. Either every file is
      stored or the archive is left as it was, also when qlp is stopped midway.
  qlp extract ARCHIVE NAME [OUT]
      Copy the stored file NAME to OUT (default: its file name, in this folder).
  qlp extract ARCHIVE --all DIR
      Copy every stored file below the folder DIR. Names that would lead outside
      DIR (with '..', a leading separator, ':' or a device name) are refused, and
      so is a file whose way passes a link inside DIR: qlp never writes through
      one. A plain file already there is replaced by a new one.
  qlp check ARCHIVE
      Look for damage: overlapping records, records past the end of the file or
      inside the header and index region, duplicate names, an index size that is
      not a multiple of 128. Exit code 0 only when nothing was found.
  qlp --help
      This text.

Before any command reads an archive, an update of it that was interrupted
(ARCHIVE.journal beside it) is rolled back; when that journal is damaged, or
another program is writing the archive, the command does nothing.
Versions are whole numbers from 0 to 2147483647.

Names are shown as UTF-8 and stored as GBK; letter case of A-Z is ignored when
names are compared. Exit codes: 0 done, 1 failed or problems found, 2 wrong words.
)";
}

// Returning the code lets a caller report and leave in one statement. `message` comes without
// prefix or line break, both of which are added here.
int BadUsage(Console& console, const std::string& message) {
  console.err << "qlp: " << message << "\n(qlp --help shows how to use it)\n";
  return kBadUsage;
}

}  // namespace qlp
