/*
 * Turns a position, its bounds and a client area into a full description of the picture, then
 * replays that description on a canvas. Planning touches no canvas, so geometry and text can be
 * checked without one. The plan's flags carry the early exits over to the drawing: no range means
 * no calls at all, hidden text means the two fills alone.
 */
#include "app/progress/ProgressPaint.h"

#include <algorithm>
#include <cstdint>

namespace app {

ProgressPaintPlan PlanProgressPaint(const ProgressPaintInput& input) {
  ProgressPaintPlan plan;
  if (input.lower >= input.upper) return plan;
  plan.drawsAnything = true;

  // 64-bit throughout: the range of two 32-bit bounds, times a width or 100, fits comfortably.
  const std::int64_t range = std::int64_t{input.upper} - input.lower;
  const std::int64_t done =
      std::clamp<std::int64_t>(std::int64_t{input.position} - input.lower, 0, range);
  const Rect& client = input.client;
  const std::int64_t width = std::max(client.Width(), 0);
  // Because done stays within 0 to range, the split stays inside the client area: 2 of 3 over 200
  // pixels gives 400 / 3 = 133.
  const int split = client.left + static_cast<int>(width * done / range);

  plan.barArea = Rect{client.left, client.top, split, client.bottom};
  plan.barColour = input.colours.bar;
  plan.backArea = Rect{split, client.top, client.right, client.bottom};
  plan.backColour = input.colours.back;

  if (!input.showText) return plan;
  plan.drawsText = true;
  plan.text =
      !input.text.empty() ? std::string(input.text) : std::to_string(done * 100 / range) + "%";
  plan.textArea = client;
  plan.textPasses = {TextPass{plan.barArea, input.colours.textOnBar},
                     TextPass{plan.backArea, input.colours.textOnBack}};
  return plan;
}

void DrawProgressPlan(const ProgressPaintPlan& plan, Canvas& canvas) {
  if (!plan.drawsAnything) return;
  canvas.FillSolidRect(plan.barArea, plan.barColour);
  canvas.FillSolidRect(plan.backArea, plan.backColour);
  if (!plan.drawsText) return;
  if (plan.transparentBackground) canvas.SetTransparentBackground();
  // Both passes place the same string in the same area, so a letter cut by the split still lines
  // up.
  for (const TextPass& pass : plan.textPasses) {
    canvas.SetClipRect(pass.clip);
    canvas.SetTextColour(pass.colour);
    canvas.PaintText(plan.text, plan.textArea, plan.textFormat);
  }
  canvas.ClearClip();
}

}  // namespace app
