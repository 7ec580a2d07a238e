// The update dialog's progress control: a bar in two colours split at the current position, with
// either a caller-set text or the percentage over it, each part of the text in the colour of the
// other part of the bar. It paints itself, through an OffscreenDC, and keeps its text itself.
//
// The window behind it is reached through ProgressWindow; the platform layer routes the control's
// WM_SETTEXT, WM_GETTEXT, WM_ERASEBKGND and WM_PAINT to the handlers below and gives every other
// message (WM_SIZE included) its default processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/progress/DrawingTypes.h"
#include "app/progress/ProgressPaint.h"
#include "app/progress/ProgressWindow.h"

namespace app {

class PercentProgressBar {
 public:
  // Position 0 of 0 to 100, no text, text shown. The colours are read from `colours` here, once:
  // the bar and the text over the rest in the highlight colour, the rest and the text over the
  // bar in the window colour. `window` may not exist yet; it must outlive the control.
  PercentProgressBar(ProgressWindow& window, const SystemColours& colours);

  // Whether any text is drawn over the bar. A change repaints the control when its window exists.
  void SetShowText(bool show);
  bool GetShowText() const { return showText_; }

  // The dialog never moves the bar; these serve other users and tests. A change repaints the
  // control when its window exists. A position outside the bounds is shown as the nearest bound;
  // with lower >= upper nothing is drawn.
  void SetPosition(int position);
  void SetBounds(int lower, int upper);
  int GetPosition() const { return position_; }
  int GetLower() const { return lower_; }
  int GetUpper() const { return upper_; }

  const std::string& GetText() const { return text_; }
  const ProgressColours& GetColours() const { return colours_; }

  // WM_SETTEXT: the default processing first (the window keeps its own copy), then a text that
  // differs from the held one (null counts as empty) is kept and the control repainted. Returns
  // the default processing's result.
  std::intptr_t OnSetText(const char* text);
  // WM_GETTEXT, answered from the held text: copies as many characters as fit before a closing
  // NUL into `buffer` of `size` characters and returns how many were copied (0 when size is 0).
  std::size_t OnGetText(char* buffer, std::size_t size) const;
  // WM_ERASEBKGND: reports the background as erased without drawing; the paint covers it all.
  bool OnEraseBackground() const { return true; }
  // WM_PAINT: one paint cycle, drawn off screen and copied in one step. A cycle with nothing to
  // draw still begins and ends painting, so the platform stops asking for it.
  void OnPaint();

  // What a paint would draw now in a client area of `client`.
  ProgressPaintPlan PlanPaint(const Rect& client) const;

 private:
  void Repaint();

  ProgressWindow& window_;
  int position_ = 0;
  int lower_ = 0;
  int upper_ = 100;
  std::string text_;
  bool showText_ = true;
  ProgressColours colours_;
};

}  // namespace app
