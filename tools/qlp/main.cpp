// qlp: the archive tool. Picks the command and turns file-layer errors into a message.
#include <iostream>
#include <string>

#include "platform/File.h"
#include "tools/qlp/QlpCommands.h"

int main(int argc, char** argv) {
  qlp::Console console{platform::SystemFileSystem(), std::cout, std::cerr};
  qlp::Words words(argv + 1, argv + argc);
  if (words.empty()) return qlp::BadUsage(console, "no command given");
  const std::string command = words.front();
  // Commands expect the words after their name, so for `qlp list A.qlp` ListCommand gets A.qlp as
  // its first word.
  words.erase(words.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << qlp::UsageText();
    return qlp::kDone;
  }
  // A help word anywhere wins over running the command, so `create A.qlp 5 --help` creates
  // nothing. This also holds after an unknown command name, which then ends with kDone.
  for (const std::string& word : words) {
    if (word == "--help" || word == "-h") {
      std::cout << qlp::UsageText();
      return qlp::kDone;
    }
  }
  try {
    if (command == "create") return qlp::CreateCommand(words, console);
    if (command == "list") return qlp::ListCommand(words, console);
    if (command == "add") return qlp::AddCommand(words, console);
    if (command == "extract") return qlp::ExtractCommand(words, console);
    if (command == "check") return qlp::CheckCommand(words, console);
  } catch (const platform::FileError& error) {
    std::cerr << "qlp: " << error.what() << "\n";
    return qlp::kFailed;
  }
  // Reached just when no name matched, since each branch above returns its command's exit code.
  return qlp::BadUsage(console, "unknown command '" + command + "'");
}
