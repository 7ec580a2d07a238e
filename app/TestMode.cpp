#include "app/TestMode.h"

#include "app/ExitCodes.h"
#include "app/Texts.h"
#include "package/PatchPackage.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

int RunTestMode(PatchPackage& package, const std::string& title) {
  try {
    package.intoArchive = false;
    package.Apply("./", nullptr, nullptr);
  } catch (const platform::FileError& error) {
    platform::ShowMessageBox(title, error.what(), platform::BoxIcon::stop);
    return kExitFileError;
  }
  platform::ShowMessageBox(title, texts::kUnpackFinished);
  return kExitSuccess;
}
