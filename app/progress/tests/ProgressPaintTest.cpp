// The paint geometry and text of the progress bar, as a pure function of its inputs.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "app/progress/ProgressPaint.h"
#include "app/progress/tests/RecordingDrawing.h"

namespace {

// Four different values in the order bar, back, text on bar, text on back, so two colours swapped
// in a plan cannot go unnoticed.
constexpr app::ProgressColours kColours{0x0000AA, 0x00BB00, 0xCC0000, 0x0D0D0D};

// Leaves the text empty and shown, as the struct's defaults have it, so a plan made from this
// input carries the percentage.
app::ProgressPaintInput Input(app::Rect client, int position, int lower = 0, int upper = 100) {
  app::ProgressPaintInput input;
  input.client = client;
  input.position = position;
  input.lower = lower;
  input.upper = upper;
  input.colours = kColours;
  return input;
}

// The split is in client coordinates and includes the left edge: a client area starting at 10 and
// 200 wide, at 50 of 100, has its split at 10 + 100 = 110.
struct SplitCase {
  const char* name;
  app::Rect client;
  int position, lower, upper;
  int split;  // first pixel column in the back colour
  const char* percentage;
};

// Width and percentage are truncated separately. At 999 of 1000 the split is 199800 / 1000 = 199
// and the text 99900 / 1000 = 99. For -50 between -100 and 100, 50 of 200 steps are done, giving
// split 50 and 25%. With the widest bounds, position 0 is 2147483648 steps into a range of
// 4294967295, just over half, so truncation still gives 100 and 50%. The zero-width case shows
// that the percentage does not depend on the width.
const SplitCase kSplitCases[] = {
    {"constructed state: empty bar", {0, 0, 200, 14}, 0, 0, 100, 0, "0%"},
    {"200 pixels at 50: columns 0-99 bar, 100-199 back", {0, 0, 200, 14}, 50, 0, 100, 100, "50%"},
    {"position at upper fills the whole width", {0, 0, 200, 14}, 100, 0, 100, 200, "100%"},
    {"one third truncates toward zero", {0, 0, 200, 14}, 1, 0, 3, 66, "33%"},
    {"two thirds truncate toward zero", {0, 0, 200, 14}, 2, 0, 3, 133, "66%"},
    {"99.9% is still 99%", {0, 0, 200, 14}, 999, 0, 1000, 199, "99%"},
    // 29 / 100 in floating point is 0.28999…, which would truncate to 28.
    {"exact arithmetic: 29 of 100 is 29", {0, 0, 100, 14}, 29, 0, 100, 29, "29%"},
    {"negative lower bound", {0, 0, 200, 14}, -50, -100, 100, 50, "25%"},
    {"split measured from a non-zero left edge", {10, 3, 210, 17}, 50, 0, 100, 110, "50%"},
    {"position below lower shows an empty bar", {0, 0, 200, 14}, -5, 0, 100, 0, "0%"},
    {"position above upper shows a full bar", {0, 0, 200, 14}, 150, 0, 100, 200, "100%"},
    {"widest bounds do not overflow (full)",
     {0, 0, 200, 14},
     INT_MAX,
     INT_MIN,
     INT_MAX,
     200,
     "100%"},
    {"widest bounds do not overflow (middle)", {0, 0, 200, 14}, 0, INT_MIN, INT_MAX, 100, "50%"},
    {"zero-width control", {0, 0, 0, 14}, 50, 0, 100, 0, "50%"},
};

TEST(ProgressPaint, SplitAndPercentage) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    const app::ProgressPaintPlan plan =
        app::PlanProgressPaint(Input(c.client, c.position, c.lower, c.upper));
    // Stops this test at once, because without a range the plan keeps its default rectangles and
    // the comparisons below would only add noise.
    ASSERT_TRUE(plan.drawsAnything);
    EXPECT_EQ(plan.barArea, (app::Rect{c.client.left, c.client.top, c.split, c.client.bottom}));
    EXPECT_EQ(plan.backArea, (app::Rect{c.split, c.client.top, c.client.right, c.client.bottom}));
    ASSERT_TRUE(plan.drawsText);
    EXPECT_EQ(plan.text, c.percentage);
    EXPECT_EQ(plan.textArea, c.client);
  }
}

// The two clips meet at column 100 without overlap, right and bottom edges being exclusive, so
// each pixel of the text is drawn in one colour.
TEST(ProgressPaint, EachPartOfTheTextTakesTheColourOfTheOtherPartOfTheBar) {
  const app::ProgressPaintPlan plan = app::PlanProgressPaint(Input({0, 0, 200, 14}, 50));
  EXPECT_EQ(plan.barColour, kColours.bar);
  EXPECT_EQ(plan.backColour, kColours.back);
  EXPECT_EQ(plan.textFormat, 0x25u);
  EXPECT_TRUE(plan.transparentBackground);
  EXPECT_EQ(plan.textPasses[0].clip, (app::Rect{0, 0, 100, 14}));
  EXPECT_EQ(plan.textPasses[0].colour, kColours.textOnBar);
  EXPECT_EQ(plan.textPasses[1].clip, (app::Rect{100, 0, 200, 14}));
  EXPECT_EQ(plan.textPasses[1].colour, kColours.textOnBack);
}

// At position 0 both the bar and the first clip shrink to zero width. The pass stays in the plan,
// so the empty clip alone must keep its text from showing.
TEST(ProgressPaint, EmptyBarShowsTheWholeTextOverTheBackColour) {
  const app::ProgressPaintPlan plan = app::PlanProgressPaint(Input({0, 0, 200, 14}, 0));
  EXPECT_TRUE(plan.barArea.IsEmpty());
  EXPECT_EQ(plan.backArea, (app::Rect{0, 0, 200, 14}));
  EXPECT_TRUE(plan.textPasses[0].clip.IsEmpty()) << "no text may show in the bar colour";
  EXPECT_EQ(plan.textPasses[1].clip, (app::Rect{0, 0, 200, 14}));
  EXPECT_EQ(plan.textPasses[1].colour, kColours.textOnBack);
}

// The mirror case: the split reaches the right edge at 200, and the second clip becomes the empty
// one.
TEST(ProgressPaint, FullBarShowsTheWholeTextOverTheBarColour) {
  const app::ProgressPaintPlan plan = app::PlanProgressPaint(Input({0, 0, 200, 14}, 100));
  EXPECT_EQ(plan.barArea, (app::Rect{0, 0, 200, 14}));
  EXPECT_TRUE(plan.backArea.IsEmpty());
  EXPECT_EQ(plan.textPasses[0].clip, (app::Rect{0, 0, 200, 14}));
  EXPECT_EQ(plan.textPasses[0].colour, kColours.textOnBar);
  EXPECT_TRUE(plan.textPasses[1].clip.IsEmpty()) << "no text may show in the back colour";
}

// The input holds a view and not a copy of the text; string literals live long enough for that.
// Going back to an empty text brings back the percentage, so emptiness is the whole test for which
// one is shown.
TEST(ProgressPaint, CallerTextReplacesThePercentage) {
  app::ProgressPaintInput input = Input({0, 0, 200, 14}, 50);
  input.text = "Patching";
  EXPECT_EQ(app::PlanProgressPaint(input).text, "Patching");
  input.text = "";
  EXPECT_EQ(app::PlanProgressPaint(input).text, "50%");
}

TEST(ProgressPaint, HiddenTextPaintsTheBarAlone) {
  // Both texts are tried because hiding must win over the choice between caller text and
  // percentage.
  for (const char* text : {"", "Patching"}) {
    SCOPED_TRACE(std::string("text \"") + text + "\"");
    app::ProgressPaintInput input = Input({0, 0, 200, 14}, 50);
    input.text = text;
    input.showText = false;
    const app::ProgressPaintPlan plan = app::PlanProgressPaint(input);
    EXPECT_FALSE(plan.drawsText);

    auto log = std::make_shared<DrawingLog>();
    // The empty closing string keeps the recorder's destructor from adding a line.
    RecordingContext canvas(log, "dc", "", {});
    app::DrawProgressPlan(plan, canvas);
    EXPECT_EQ(*log, (DrawingLog{"dc: FillSolidRect (0,0,100,14) #0000aa",
                                "dc: FillSolidRect (100,0,200,14) #00bb00"}));
  }
}

// Equal bounds would otherwise lead to a division by zero, and reversed ones to a negative range.
TEST(ProgressPaint, NoRangeDrawsNothing) {
  const struct {
    const char* name;
    int lower, upper;
  } cases[] = {{"lower equals upper", 0, 0}, {"lower above upper", 100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const app::ProgressPaintPlan plan =
        app::PlanProgressPaint(Input({0, 0, 200, 14}, 0, c.lower, c.upper));
    EXPECT_FALSE(plan.drawsAnything);
    auto log = std::make_shared<DrawingLog>();
    RecordingContext canvas(log, "dc", "", {});
    // Also checks that the drawing obeys the flag: filling the plan's default rectangles would
    // leave two lines in the log.
    app::DrawProgressPlan(plan, canvas);
    EXPECT_TRUE(log->empty());
  }
}

TEST(ProgressPaint, DrawingFillsThenDrawsTheTextTwiceClippedAndLeavesNoClip) {
  const app::ProgressPaintPlan plan = app::PlanProgressPaint(Input({0, 0, 200, 14}, 50));
  auto log = std::make_shared<DrawingLog>();
  RecordingContext canvas(log, "dc", "", {});
  app::DrawProgressPlan(plan, canvas);
  // The fills come first, or they would cover the text. No ClearClip stands between the passes, so
  // the second SetClipRect has to replace the first clip; two clips combined would leave nothing
  // of the right half. The single ClearClip at the end leaves the canvas ready for other drawing.
  EXPECT_EQ(*log, (DrawingLog{
                      "dc: FillSolidRect (0,0,100,14) #0000aa",
                      "dc: FillSolidRect (100,0,200,14) #00bb00",
                      "dc: SetTransparentBackground",
                      "dc: SetClipRect (0,0,100,14)",
                      "dc: SetTextColour #cc0000",
                      "dc: PaintText \"50%\" (0,0,200,14) 0x25",
                      "dc: SetClipRect (100,0,200,14)",
                      "dc: SetTextColour #0d0d0d",
                      "dc: PaintText \"50%\" (0,0,200,14) 0x25",
                      "dc: ClearClip",
                  }));
}

}  // namespace
