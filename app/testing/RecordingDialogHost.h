// A DialogHost that records every operation as one line of text, for tests of the update driver.
#pragma once

#include <string>
#include <vector>

#include "app/DialogHost.h"
#include "platform/Text.h"

// Stands in for the dialog's window in tests: the code under test calls the DialogHost operations,
// which leave a line in the log, the latest state in a public field, or both. Texts arrive as GBK;
// infoLine keeps those bytes, while the log holds UTF-8 that a test can compare with its own
// literals.
class RecordingDialogHost final : public app::DialogHost {
 public:
  void ShowInfoLine(const std::string& text) override {
    infoLine = text;
    Record("info " + platform::GbkToUtf8(text));
  }
  std::string ReadInfoLine() override { return infoLine; }
  void EnableOkButton(bool enable) override {
    okEnabled = enable;
    Record(enable ? "ok enabled" : "ok disabled");
  }
  void HideProgressBar() override { Record("progress hidden"); }
  void SetIcons() override { Record("icons"); }
  // Only notes the request: nothing starts the update from here, so the test has to dispatch the
  // start itself.
  void PostStartUpdate() override {
    startPosted = true;
    Record("start posted");
  }
  void ShowBox(const std::string& caption, const std::string& text,
               platform::BoxIcon icon) override {
    Record(std::string(icon == platform::BoxIcon::stop ? "stop box " : "box ") +
           platform::GbkToUtf8(caption) + ": " + platform::GbkToUtf8(text));
  }
  // Counted but not logged, so the recorded sequence does not depend on how often messages are
  // pumped.
  void PumpMessages() override { ++pumps; }
  void EndDialog(int result) override {
    ended = true;
    Record("end " + std::to_string(result));
  }
  // Returns to the caller, so code after the call still runs in a test.
  void EndProcess(int code) override { Record("exit " + std::to_string(code)); }
  std::string ApplicationTitle() override { return "patch"; }

  // The recorded lines that start with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const {
    // Matches from the start of the line: "box" does not find "stop box patch: ...", so the two
    // kinds are asked for separately.
    std::vector<std::string> out;
    for (const std::string& line : log) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> log;
  std::string infoLine;
  bool okEnabled = false;
  bool startPosted = false;
  bool ended = false;
  int pumps = 0;

 private:
  void Record(std::string line) { log.push_back(std::move(line)); }
};
