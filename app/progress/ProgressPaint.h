// What the percentage progress bar draws, worked out as plain arithmetic and kept apart from the
// drawing itself: a bar in two colours split at the position, and over it one line of text whose
// two parts take the colour of the other part of the bar.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/progress/DrawingContext.h"
#include "app/progress/DrawingTypes.h"

namespace app {

struct ProgressColours {
  Colour bar = 0;         // the part from the left edge to the position
  Colour back = 0;        // the rest
  Colour textOnBar = 0;   // text where it lies over the bar
  Colour textOnBack = 0;  // text where it lies over the rest
};

struct ProgressPaintInput {
  Rect client;  // the control's client area
  int position = 0;
  int lower = 0;          // the value shown as an empty bar
  int upper = 100;        // the value shown as a full bar
  std::string_view text;  // shown instead of the percentage when not empty
  bool showText = true;
  ProgressColours colours;
};

// One drawing of the text, clipped to one part of the bar.
struct TextPass {
  Rect clip;  // in client coordinates
  Colour colour = 0;
};

struct ProgressPaintPlan {
  // False when the bounds leave no range (lower >= upper): nothing is drawn at all.
  bool drawsAnything = false;

  Rect barArea;  // left edge to the split
  Colour barColour = 0;
  Rect backArea;  // split to right edge
  Colour backColour = 0;

  bool drawsText = false;
  std::string text;
  Rect textArea;  // the whole client area; the text is centred in it
  unsigned textFormat = kDrawTextCentredLine;
  bool transparentBackground = true;
  // First over the bar in the text-on-bar colour, then over the rest in the text-on-back colour.
  std::array<TextPass, 2> textPasses{};
};

// The split lies at left + width × (position − lower) / (upper − lower) and the percentage is
// 100 × (position − lower) / (upper − lower), both truncated toward zero and computed exactly in
// integers (so 29 of 100 is "29%", where a floating-point fraction would give 28.999… → 28).
// A position outside the bounds is shown as the nearest bound.
ProgressPaintPlan PlanProgressPaint(const ProgressPaintInput& input);

// Carries out `plan` on `canvas`: the two fills, then (when there is text) the two clipped text
// passes, leaving the canvas unclipped.
void DrawProgressPlan(const ProgressPaintPlan& plan, Canvas& canvas);

}  // namespace app
