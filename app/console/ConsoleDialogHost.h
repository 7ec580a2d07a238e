// The update dialog on a console (the native build's normal mode): every change of the information
// line is one UTF-8 line on standard output, every box one line "CAPTION: TEXT" on standard error.
// It never waits for input: where the dialog waits for OK, the run ends as if OK were pressed.
#pragma once

#include <string>

#include "app/DialogHost.h"

namespace app {

class UpdateDialog;

class ConsoleDialogHost final : public DialogHost {
 public:
  void ShowInfoLine(const std::string& text) override;
  std::string ReadInfoLine() override { return infoLine_; }
  void EnableOkButton(bool enable) override { okEnabled_ = enable; }
  void HideProgressBar() override {}
  void SetIcons() override {}
  void PostStartUpdate() override { startPosted_ = true; }
  void ShowBox(const std::string& caption, const std::string& text,
               platform::BoxIcon icon) override;
  void PumpMessages() override {}
  void EndDialog(int result) override;
  void EndProcess(int code) override;
  std::string ApplicationTitle() override;

  // Runs `dialog` as a modal dialog would: initialisation, then the start message if it was
  // posted, then OK once the button is enabled. Returns the process exit code.
  int RunModal(UpdateDialog& dialog);

 private:
  std::string infoLine_;
  bool okEnabled_ = false;
  bool startPosted_ = false;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace app
