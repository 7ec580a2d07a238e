#include "app/TestMode.h"

#include "app/ExitCodes.h"
#include "app/FailureTexts.h"
#include "app/Texts.h"
#include "app/UpdateDialog.h"
#include "package/PackageUnpack.h"
#include "package/PatchPackage.h"
#include "platform/File.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"

namespace app {

int RunTestMode(package::PatchPackage& package, const std::string& title, int lanes) {
  package::PackageUnpack unpack(package);
  unpack.SetLanes(lanes);
  int result;
  try {
    // A patch that cannot be opened is reported by the unpack, as it always was.
    if (CheckPatchSignature(platform::SystemFileSystem(), package.GetPackagePath()) ==
        PatchSignature::broken) {
      platform::ShowMessageBox(title, texts::kInvalidUpdateFile);
      return kExitUpdateFailed;
    }
    result = unpack.Apply("./", nullptr, nullptr);
  } catch (const platform::FileError& error) {
    platform::log::Line(std::string("file error: ") + error.what());
    platform::ShowMessageBox(title, FileErrorText(error), platform::BoxIcon::stop);
    return kExitFileError;
  }
  // An entry that could not be unpacked, or a package that could not be read again, is no
  // finished unpack: the user is told what stopped the first entry that failed (a damaged stream,
  // a file the system refused, with its name and reason), or else to run the program again.
  if (result != package::kResultApplied) {
    platform::log::Line("the unpack did not finish (result " + std::to_string(result) +
                        "): " + unpack.failure().what);
    const std::string text = RunFailureText(unpack.failure());
    platform::log::Line("box: " + platform::log::FromGbk(text));
    platform::ShowMessageBox(title, text);
    return kExitUpdateFailed;
  }
  platform::log::Line("unpacked into the current folder");
  // What the update would remove is shown, never removed: the unpack only writes. A long list
  // is cut short, so that the box still fits on the screen with its OK button, even where each
  // name is as long as a stored path may be and takes two lines.
  if (const std::vector<package::PackageEntry>& removals = unpack.Removals(); !removals.empty()) {
    constexpr std::size_t kShown = 10;
    std::string text = texts::kTestModeRemovals;
    for (std::size_t i = 0; i < removals.size() && i < kShown; ++i) {
      const package::PackageEntry& removal = removals[i];
      text += "\n" + removal.Path();
    }
    if (removals.size() > kShown) {
      text += std::string("\n") + texts::kListMore + std::to_string(removals.size()) +
              texts::kListFiles;
    }
    platform::ShowMessageBox(title, text);
  }
  platform::ShowMessageBox(title, texts::kUnpackFinished);
  return kExitSuccess;
}

}  // namespace app
