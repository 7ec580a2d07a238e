// The update dialog's progress control on Win32: the dialog's "msctls_progress32" control,
// subclassed so that PercentProgressBar answers its text messages and paints it.
#pragma once

#include <windows.h>

#include "app/progress/PercentProgressBar.h"
#include "app/progress/ProgressWindow.h"

namespace app {

// The system's colours, read with GetSysColor.
class Win32SystemColours final : public SystemColours {
 public:
  Colour GetSysColour(int index) const override { return ::GetSysColor(index); }
};

class Win32ProgressControl final : public ProgressWindow {
 public:
  // The bar reads the system colours here, once.
  Win32ProgressControl();
  ~Win32ProgressControl() override;
  Win32ProgressControl(const Win32ProgressControl&) = delete;
  Win32ProgressControl& operator=(const Win32ProgressControl&) = delete;

  // Routes the control's messages through the bar from now until the window is destroyed.
  void Attach(HWND control);
  HWND window() const { return window_; }
  PercentProgressBar& bar() { return bar_; }

  bool IsWindow() const override;
  void InvalidateRect(bool erase) override;
  std::intptr_t DefaultSetText(const char* text) override;
  Rect GetClientRect() const override;
  std::unique_ptr<DrawingContext> BeginPaint() override;

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Detach();

  HWND window_ = nullptr;
  Win32SystemColours colours_;
  PercentProgressBar bar_;
};

}  // namespace app
