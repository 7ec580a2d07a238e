// Runs a patch the way a user would: starts it, reads every message box it shows and presses OK,
// waits for the update dialog to offer its OK button and presses that too, and collects the exit
// code. Windows are found by their process, so nothing else on the display is touched.
#pragma once

#include <string>
#include <vector>

struct SeenBox {
  std::wstring caption;
  std::wstring text;

  friend bool operator==(const SeenBox&, const SeenBox&) = default;
};

struct RunOptions {
  std::string arguments;      // after the program's path
  std::string workingFolder;  // the current folder of the patch
  // Press the dialog's OK button once it is enabled; otherwise wait for the program to end.
  bool pressOk = true;
  // Close the dialog with its close box once it shows with its OK button disabled after a box
  // was answered (how a user leaves a dialog whose update was stopped by an error).
  bool closeStuckDialog = false;
  // When set, a BMP picture of the dialog is written here: while it shows a file being processed
  // if the driver catches it doing so, else just before OK is pressed.
  std::string screenshot;
  // When set, a BMP picture of the first message box is written here, before it is answered.
  std::string boxScreenshot;
};

struct RunOutcome {
  long exitCode = -1;  // -1 when the program had to be ended
  std::vector<SeenBox> boxes;
  bool dialogSeen = false;
  std::wstring infoLine;  // the dialog's information line when OK was pressed
};

RunOutcome RunPatch(const std::string& program, const RunOptions& options);

// Shown in failure messages.
std::string Narrow(const std::wstring& text);
