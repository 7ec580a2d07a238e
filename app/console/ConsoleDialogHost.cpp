#include "app/console/ConsoleDialogHost.h"

#include <cstdio>

#include "app/ExitCodes.h"
#include "app/UpdateDialog.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace app {

void ConsoleDialogHost::ShowInfoLine(const std::string& text) {
  if (text == infoLine_) return;
  infoLine_ = text;
  // One change, one line: a name that holds a line break or an escape sequence is shown escaped.
  std::string line = platform::GbkToUtf8(platform::EscapeControlBytes(text)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void ConsoleDialogHost::ShowBox(const std::string& caption, const std::string& text,
                                platform::BoxIcon icon) {
  platform::ShowMessageBox(caption, text, icon);
}

void ConsoleDialogHost::EndDialog(int result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
}

void ConsoleDialogHost::EndProcess(int code) {
  platform::EndProcess(code);
}

std::string ConsoleDialogHost::ApplicationTitle() {
  return platform::ApplicationTitle();
}

int ConsoleDialogHost::RunModal(UpdateDialog& dialog) {
  dialog.DispatchInitDialog();
  if (!ended_ && startPosted_) {
    startPosted_ = false;
    dialog.DispatchStartUpdate();
  }
  // Nobody is there to press OK: take it as pressed once it is enabled. A dialog whose OK stayed
  // disabled (a file error ended the update) is closed with its close box.
  if (!ended_) {
    if (okEnabled_) {
      dialog.OnOK();
    } else {
      dialog.OnCancel();
    }
  }
  if (dialog.fileErrorShown()) return kExitFileError;
  if (result_ != kDialogOk) return kExitCancelled;
  return dialog.updateFailed() ? kExitUpdateFailed : kExitSuccess;
}

}  // namespace app
