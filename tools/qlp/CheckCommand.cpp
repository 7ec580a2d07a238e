// qlp check ARCHIVE
#include "tools/qlp/ArchiveReport.h"
#include "tools/qlp/QlpCommands.h"
#include "tools/qlp/Recovery.h"

namespace qlp {

int CheckCommand(const Words& words, Console& console) {
  for (const std::string& word : words) {
    // Options are looked at before the words are counted, so an unknown one is named even when the
    // count is wrong too.
    if (word.starts_with("--")) return BadUsage(console, "check does not know the option " + word);
  }
  if (words.size() != 1) return BadUsage(console, "check needs exactly one ARCHIVE");
  const std::string& path = words[0];
  if (!RecoverBeforeUse(console, path)) return kFailed;
  std::string error;
  const auto archive = InspectArchive(console.fs, path, error);
  if (!archive) {
    console.err << "qlp: " << error << "\n";
    return kFailed;
  }
  const std::vector<std::string> problems = FindProblems(*archive);
  for (const std::string& problem : problems)
    console.out << path << ": " << problem << "\n";
  // Problems go to `out` because they are the answer asked for; `err` is for an archive that could
  // not be inspected. Finding any still returns kFailed, so a calling script can tell the outcomes
  // apart.
  if (problems.empty()) {
    console.out << path << ": no problems found in " << archive->records.size() << " records\n";
    return kDone;
  }
  console.out << path << ": " << problems.size()
              << (problems.size() == 1 ? " problem\n" : " problems\n");
  return kFailed;
}

}  // namespace qlp
