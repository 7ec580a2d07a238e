// qlp create ARCHIVE VERSION [--force]
#include "archive/ResourceArchive.h"
#include "tools/DataVersion.h"
#include "tools/qlp/QlpCommands.h"
#include "tools/qlp/Recovery.h"

namespace qlp {

// The words are sorted first, so --force may stand before, between or after the two others. Word
// mistakes return before the file system is touched. A word with a single dash counts as
// positional: in "create A.qlp -5" the -5 reaches ParseDataVersion, which refuses it.
int CreateCommand(const Words& words, Console& console) {
  bool force = false;
  Words positional;
  for (const std::string& word : words) {
    if (word == "--force") {
      force = true;
    } else if (word.starts_with("--")) {
      return BadUsage(console, "create does not know the option " + word);
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() != 2) return BadUsage(console, "create needs ARCHIVE and VERSION");
  const std::string& path = positional[0];
  const std::optional<uint32_t> version = tools::ParseDataVersion(positional[1]);
  if (!version) {
    return BadUsage(console, "the version '" + positional[1] +
                                 "' is not a whole number from 0 to " +
                                 std::to_string(tools::kMaxDataVersion));
  }
  // A journal of an interrupted update left beside a new archive would not fit it.
  if (!RecoverBeforeUse(console, path)) return kFailed;
  // This comes after the recovery, so even a create refused here may have rolled back or completed
  // an interrupted update. Without --force an existing file is never handed to CreateEmpty.
  if (!force && console.fs.Exists(path)) {
    console.err << "qlp: " << path
                << " already exists; add --force to replace it with an empty archive\n";
    return kFailed;
  }
  archive::ResourceArchive archive(console.fs);
  if (!archive.CreateEmpty(path, *version)) {
    console.err << "qlp: cannot create " << path
                << " (is its folder missing, or is the file in use?)\n";
    return kFailed;
  }
  console.out << "created " << path << ", data version " << *version << "\n";
  return kDone;
}

}  // namespace qlp
