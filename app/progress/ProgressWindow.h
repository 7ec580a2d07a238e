// What the progress control needs of the platform: its own window and the system's colours. The
// Win32 build implements these over the subclassed control; the tests over recording substitutes.
#pragma once

#include <cstdint>
#include <memory>

#include "app/progress/DrawingContext.h"
#include "app/progress/DrawingTypes.h"

namespace app {

// The window behind one control. Before the control is bound to a window, IsWindow is false.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;

  virtual bool IsWindow() const = 0;
  // Marks the whole client area for repainting (InvalidateRect with no rectangle).
  virtual void InvalidateRect(bool erase) = 0;
  // The platform's own handling of WM_SETTEXT, which keeps the window's copy of the text. `text`
  // may be null. Returns that handling's result.
  virtual std::intptr_t DefaultSetText(const char* text) = 0;
  // The client area; its left and top are 0.
  virtual Rect GetClientRect() const = 0;
  // Begins a paint cycle (BeginPaint). Destroying the context ends it (EndPaint), which also
  // tells the platform that the invalid area has been painted.
  virtual std::unique_ptr<DrawingContext> BeginPaint() = 0;
};

// The system's colour settings (GetSysColor).
class SystemColours {
 public:
  virtual ~SystemColours() = default;

  virtual Colour GetSysColour(int index) const = 0;
};

}  // namespace app
