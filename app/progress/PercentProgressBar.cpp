/*
 * Keeps a progress bar's range, position and text, and invalidates the window when one of them
 * changes. OnPaint turns that state into a plan and draws it through an OffscreenDC.
 */
#include "app/progress/PercentProgressBar.h"

#include <algorithm>
#include <cstring>

#include "app/progress/OffscreenDC.h"

namespace app {

PercentProgressBar::PercentProgressBar(ProgressWindow& window, const SystemColours& colours)
    : window_(window) {
  // Text takes the colour opposite to what lies behind it: window colour on the bar, highlight
  // colour on the back.
  colours_.bar = colours.GetSysColour(kSysColourHighlight);
  colours_.back = colours.GetSysColour(kSysColourWindow);
  colours_.textOnBack = colours.GetSysColour(kSysColourHighlight);
  colours_.textOnBar = colours.GetSysColour(kSysColourWindow);
}

void PercentProgressBar::Repaint() {
  // Without a window the setters still store their values, which the next paint reads.
  if (window_.IsWindow()) window_.InvalidateRect(true);
}

void PercentProgressBar::SetShowText(bool show) {
  if (show != showText_) Repaint();
  showText_ = show;
}

void PercentProgressBar::SetPosition(int position) {
  if (position != position_) Repaint();
  position_ = position;
}

void PercentProgressBar::SetBounds(int lower, int upper) {
  if (lower != lower_ || upper != upper_) Repaint();
  lower_ = lower;
  upper_ = upper;
}

std::intptr_t PercentProgressBar::OnSetText(const char* text) {
  const std::intptr_t result = window_.DefaultSetText(text);
  const std::string_view newText = text ? std::string_view(text) : std::string_view();
  if (newText != text_) {
    text_ = newText;
    window_.InvalidateRect(true);
  }
  return result;
}

std::size_t PercentProgressBar::OnGetText(char* buffer, std::size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  // One byte is kept for the terminator: with size 4, the text "12345" is cut to "123" and 3 is
  // returned.
  const std::size_t count = std::min(size - 1, text_.size());
  std::memcpy(buffer, text_.data(), count);
  buffer[count] = '\0';
  return count;
}

ProgressPaintPlan PercentProgressBar::PlanPaint(const Rect& client) const {
  return PlanProgressPaint(
      ProgressPaintInput{client, position_, lower_, upper_, text_, showText_, colours_});
}

void PercentProgressBar::OnPaint() {
  const ProgressPaintPlan plan = PlanPaint(window_.GetClientRect());
  // Comes before the early return because on Win32 paint messages keep arriving until BeginPaint
  // validates the window.
  const std::unique_ptr<DrawingContext> paintDC = window_.BeginPaint();
  if (!plan.drawsAnything) return;
  // The off-screen copy reaches the screen when `offscreen` goes, before painting ends.
  OffscreenDC offscreen(*paintDC);
  DrawProgressPlan(plan, offscreen);
}

}  // namespace app
