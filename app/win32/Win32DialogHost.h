// The update dialog as a real Win32 dialog, built from dialog template 102 of the executable's
// resources. It routes the window's messages to UpdateDialog and carries out what the dialog asks
// of its window: the information line, the OK button, the hidden progress control, the icons,
// message boxes owned by the dialog, the message pump and the end of the modal loop.
#pragma once

#include <windows.h>

#include <string>

#include "app/DialogHost.h"
#include "app/win32/Win32ProgressControl.h"

namespace app {

class UpdateDialog;

class Win32DialogHost final : public DialogHost {
 public:
  explicit Win32DialogHost(HINSTANCE instance);
  Win32DialogHost(const Win32DialogHost&) = delete;
  Win32DialogHost& operator=(const Win32DialogHost&) = delete;

  // Runs `dialog` modally until it ends; returns the process exit code.
  int RunModal(UpdateDialog& dialog);

  void ShowInfoLine(const std::string& text) override;
  std::string ReadInfoLine() override;
  void EnableOkButton(bool enable) override;
  void HideProgressBar() override;
  void SetIcons() override;
  void PostStartUpdate() override;
  void ShowBox(const std::string& caption, const std::string& text,
               platform::BoxIcon icon) override;
  void PumpMessages() override;
  void EndDialog(int result) override;
  void EndProcess(int code) override;
  std::string ApplicationTitle() override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam);
  void OnCommand(int id, int code);
  bool PaintMinimised();
  // The information line and the message pump are refreshed at most every kRefreshMs: an update
  // of thousands of small files tells two lines and pumps three times a file, and each refresh
  // is a round trip to the window system (under Wine, to its server) on the thread that places
  // every entry. The latest line is what ReadInfoLine answers, and it is shown before anything
  // else the host does, so the window never keeps an older one.
  static constexpr ULONGLONG kRefreshMs = 20;
  void ShowPendingInfoLine();

  HINSTANCE instance_;
  HICON icon_;
  HWND window_ = nullptr;
  UpdateDialog* dialog_ = nullptr;
  Win32ProgressControl progress_;
  int result_ = kDialogCancel;
  std::string pendingLine_;  // told, not yet shown (linePending_)
  bool linePending_ = false;
  ULONGLONG lineShownAt_ = 0;
  ULONGLONG pumpedAt_ = 0;
};

}  // namespace app
