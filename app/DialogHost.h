// What the update dialog needs of its window and of the windowing system. The Win32 dialog, the
// console front end and the tests' recording substitute each implement it, so the update's logic
// is one piece of code for all three.
#pragma once

#include <string>

#include "platform/MessageBox.h"

namespace app {

// Results with which a dialog ends.
inline constexpr int kDialogOk = 1;      // IDOK
inline constexpr int kDialogCancel = 2;  // IDCANCEL

class DialogHost {
 public:
  virtual ~DialogHost() = default;

  // Puts `text` (GBK) on the information line, as the dialog's data exchange does.
  virtual void ShowInfoLine(const std::string& text) = 0;
  // The information line's text as the control holds it (data exchange back to the dialog).
  virtual std::string ReadInfoLine() = 0;
  virtual void EnableOkButton(bool enable) = 0;
  // Lets the progress control draw its text, then hides it; nothing shows it again.
  virtual void HideProgressBar() = 0;
  // Gives the window its big and small icon.
  virtual void SetIcons() = 0;
  // Posts the start-of-update message to the dialog; the host delivers it from its modal loop.
  virtual void PostStartUpdate() = 0;
  // A box with an OK button, owned by the dialog; `caption` is UTF-8 (the application title, or
  // an ASCII word), `text` is GBK.
  virtual void ShowBox(const std::string& caption, const std::string& text,
                       platform::BoxIcon icon = platform::BoxIcon::none) = 0;
  // Removes and dispatches every waiting window message (translate, then dispatch).
  virtual void PumpMessages() = 0;
  // Ends the modal loop with `result`.
  virtual void EndDialog(int result) = 0;
  // Ends the process at once with `code`. A test substitute may return; the dialog then does
  // nothing more.
  virtual void EndProcess(int code) = 0;
  // The caption of the program's own boxes: the executable's name without extension, UTF-8.
  virtual std::string ApplicationTitle() = 0;
};

}  // namespace app
