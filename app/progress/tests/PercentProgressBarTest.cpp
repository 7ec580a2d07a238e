// The progress control's own rules: its colours, its text, when it repaints and what one paint
// cycle does with the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/progress/PercentProgressBar.h"
#include "app/progress/tests/RecordingDrawing.h"

namespace {

// The recording context prints a colour's value as plain hexadecimal, so these two show up in the
// expected logs as #ffffff and #d77800.
constexpr app::Colour kWindowColour = 0xFFFFFF;
constexpr app::Colour kHighlightColour = 0xD77800;

class PercentProgressBarTest : public ::testing::Test {
 protected:
  // Matches the whole line, so a repaint requested with erase=false would not be counted. The
  // count runs from the last time the log was cleared.
  int Repaints() const {
    return static_cast<int>(
        std::count(log_->begin(), log_->end(), std::string("window: InvalidateRect erase=true")));
  }
  std::string PaintedText() const { return bar_.PlanPaint(window_.client).text; }

  // The declaration order is needed: members are built from top to bottom and destroyed in
  // reverse, and bar_ keeps a reference to window_, so the window must be built before it and
  // outlive it.
  std::shared_ptr<DrawingLog> log_ = std::make_shared<DrawingLog>();
  RecordingWindow window_{log_};
  CountingColours colours_;
  app::PercentProgressBar bar_{window_, colours_};
};

TEST_F(PercentProgressBarTest, ColoursAreReadOnceAtConstruction) {
  const app::ProgressColours& colours = bar_.GetColours();
  EXPECT_EQ(colours.bar, kHighlightColour);
  EXPECT_EQ(colours.back, kWindowColour);
  EXPECT_EQ(colours.textOnBack, kHighlightColour);
  EXPECT_EQ(colours.textOnBar, kWindowColour);

  // The number of reads is taken as a baseline, not fixed, so the test holds however many colours
  // the constructor looks up.
  const int readsAtConstruction = colours_.reads;
  // Changes the system colour behind the control's back. A later lookup would raise the count, and
  // a refreshed colour would no longer equal kHighlightColour.
  colours_.colours[app::kSysColourHighlight] = 0x000001;
  bar_.SetShowText(false);
  bar_.OnSetText("Patching");
  bar_.OnPaint();
  EXPECT_EQ(colours_.reads, readsAtConstruction);
  EXPECT_EQ(bar_.GetColours().bar, kHighlightColour);
}

TEST_F(PercentProgressBarTest, ConstructedStatePaintsBackColourAndZeroPercentOffScreen) {
  EXPECT_EQ(bar_.GetPosition(), 0);
  EXPECT_EQ(bar_.GetLower(), 0);
  EXPECT_EQ(bar_.GetUpper(), 100);
  EXPECT_EQ(bar_.GetText(), "");
  EXPECT_TRUE(bar_.GetShowText());

  bar_.OnPaint();
  // At position 0 the bar is zero pixels wide, yet its fill and its text pass are still issued;
  // the empty clip is what hides the first text. The off-screen context is released before the
  // paint context, so EndPaint comes last, after the copy has reached the window.
  EXPECT_EQ(*log_, (DrawingLog{
                       "window: BeginPaint",
                       "paint: CreateCompatibleContext",
                       "paint: CreateCompatibleBitmap 200x14 -> 100",
                       "memory: SelectBitmapObject 100 -> 1",
                       "memory: SetWindowOrigin 0,0",
                       "memory: FillSolidRect (0,0,0,14) #d77800",
                       "memory: FillSolidRect (0,0,200,14) #ffffff",
                       "memory: SetTransparentBackground",
                       "memory: SetClipRect (0,0,0,14)",
                       "memory: SetTextColour #ffffff",
                       "memory: PaintText \"0%\" (0,0,200,14) 0x25",
                       "memory: SetClipRect (0,0,200,14)",
                       "memory: SetTextColour #d77800",
                       "memory: PaintText \"0%\" (0,0,200,14) 0x25",
                       "memory: ClearClip",
                       "paint: BitBlt 0,0 200x14 from memory 0,0 0xcc0020",
                       "memory: SelectBitmapObject 1 -> 100",
                       "paint: DestroyBitmap 100",
                       "memory: DeleteDC",
                       "paint: EndPaint",
                   }));
}

// Position 50 over 200 pixels puts the split at 100, while the area to repaint starts at 120,
// wholly to the right of it. The text clips must still read 0 to 100 and 100 to 200: the window
// origin does the shifting, so subtracting 120 from the clips as well would move them twice.
TEST_F(PercentProgressBarTest, PartialRepaintStillClipsTheTextToTheBarInClientCoordinates) {
  bar_.SetPosition(50);
  log_->clear();
  window_.repaintArea = app::Rect{120, 0, 200, 14};
  bar_.OnPaint();
  const DrawingLog& log = *log_;
  EXPECT_NE(std::find(log.begin(), log.end(), "memory: SetWindowOrigin 120,0"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "memory: SetClipRect (0,0,100,14)"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "memory: SetClipRect (100,0,200,14)"), log.end());
  EXPECT_NE(
      std::find(log.begin(), log.end(), "paint: BitBlt 120,0 80x14 from memory 120,0 0xcc0020"),
      log.end());
}

TEST_F(PercentProgressBarTest, PositionAtUpperPaintsTheWholeWidthAsBar) {
  bar_.SetPosition(100);
  log_->clear();
  bar_.OnPaint();
  const DrawingLog& log = *log_;
  EXPECT_NE(std::find(log.begin(), log.end(), "memory: FillSolidRect (0,0,200,14) #d77800"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "memory: PaintText \"100%\" (0,0,200,14) 0x25"),
            log.end());
}

// With equal bounds not even a memory context is requested. The begin and end lines must remain,
// since Windows keeps sending WM_PAINT until the invalid area has been validated.
TEST_F(PercentProgressBarTest, NoRangeDrawsNothingButCompletesThePaintCycle) {
  bar_.SetBounds(100, 100);
  log_->clear();
  bar_.OnPaint();
  EXPECT_EQ(*log_, (DrawingLog{"window: BeginPaint", "paint: EndPaint"}));
}

TEST_F(PercentProgressBarTest, EraseBackgroundReportsErasedAndDrawsNothing) {
  EXPECT_TRUE(bar_.OnEraseBackground());
  EXPECT_TRUE(log_->empty());
}

TEST_F(PercentProgressBarTest, HiddenTextPaintsTheBarAloneWhateverTheText) {
  bar_.OnSetText("Patching");
  bar_.SetShowText(false);
  // Must come after the text is set, because the logged DefaultSetText line itself contains the
  // word searched for below.
  log_->clear();
  bar_.OnPaint();
  for (const std::string& line : *log_) {
    // The search is case-sensitive: it finds SetTextColour and PaintText but not
    // CreateCompatibleContext, whose "text" is in lower case.
    EXPECT_EQ(line.find("Text"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(log_->begin(), log_->end(), "memory: FillSolidRect (0,0,200,14) #ffffff"),
            log_->end());
}

TEST_F(PercentProgressBarTest, SettingTextRepaintsOnlyWhenTheTextChanges) {
  const struct {
    const char* name;
    const char* before;  // set first; null leaves the constructed empty text
    const char* text;
    bool repaints;
    const char* shown;
  } cases[] = {
      {"new text replaces the percentage", nullptr, "Patching", true, "Patching"},
      {"same text again", "Patching", "Patching", false, "Patching"},
      {"other text", "Patching", "Done", true, "Done"},
      {"empty text brings the percentage back", "Patching", "", true, "0%"},
      {"null text counts as empty", "Patching", nullptr, true, "0%"},
      {"null text over no text", nullptr, nullptr, false, "0%"},
      {"empty text over no text", nullptr, "", false, "0%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new control for each case starts again with empty text, so no case depends on the one
    // before. The window is shared, which is why the log is cleared after the starting text is
    // set.
    app::PercentProgressBar bar(window_, colours_);
    if (c.before) bar.OnSetText(c.before);
    log_->clear();
    // A value other than 0 or 1 shows that the result is passed through and not made up by the
    // control.
    window_.setTextResult = 7;

    EXPECT_EQ(bar.OnSetText(c.text), 7) << "the default handling's result is the answer";
    ASSERT_FALSE(log_->empty());
    // The default handling is expected even where the text is unchanged; the comparison with the
    // held text decides about the repaint alone.
    EXPECT_EQ(log_->front(), std::string("window: DefaultSetText ") +
                                 (c.text ? "\"" + std::string(c.text) + "\"" : "null"))
        << "the window keeps its own copy first";
    EXPECT_EQ(Repaints(), c.repaints ? 1 : 0);
    EXPECT_EQ(bar.GetText(), c.text ? c.text : "");
    EXPECT_EQ(bar.PlanPaint(window_.client).text, c.shown);
  }
}

TEST_F(PercentProgressBarTest, SetShowTextRepaintsOnlyAChangeToAnExistingWindow) {
  const struct {
    const char* name;
    bool windowExists;
    bool before;
    bool value;
    bool repaints;
  } cases[] = {
      {"same value (true)", true, true, true, false},
      {"same value (false)", true, false, false, false},
      {"hide the text", true, true, false, true},
      {"show the text", true, false, true, true},
      {"before the window exists, only stored", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::PercentProgressBar bar(window_, colours_);
    // The starting value is stored while no window exists. The flag is then set again for each
    // case, since window_ carries its state from one round of the loop to the next.
    window_.exists = false;
    bar.SetShowText(c.before);
    window_.exists = c.windowExists;
    log_->clear();

    bar.SetShowText(c.value);
    EXPECT_EQ(Repaints(), c.repaints ? 1 : 0);
    EXPECT_EQ(log_->size(), c.repaints ? 1u : 0u) << "nothing else happens to the window";
    EXPECT_EQ(bar.GetShowText(), c.value);
    EXPECT_EQ(bar.PlanPaint(window_.client).drawsText, c.value);
  }
}

// The first two calls repeat the constructed values and so ask for no repaint. After the next two,
// 40 of 200 gives 40 * 100 / 200 = 20%. Without a window the position is still stored, so 200 of
// 200 shows as 100% while the count stays at 2.
TEST_F(PercentProgressBarTest, PositionAndBoundsRepaintOnlyAChangeToAnExistingWindow) {
  bar_.SetPosition(0);
  bar_.SetBounds(0, 100);
  EXPECT_EQ(Repaints(), 0);
  bar_.SetPosition(40);
  bar_.SetBounds(0, 200);
  EXPECT_EQ(Repaints(), 2);
  EXPECT_EQ(PaintedText(), "20%");

  window_.exists = false;
  bar_.SetPosition(200);
  EXPECT_EQ(Repaints(), 2);
  EXPECT_EQ(PaintedText(), "100%");
}

// The size includes the closing NUL: a buffer of 4 takes "Pat" and the NUL, and the six characters
// of "Patch0" need 7.
TEST_F(PercentProgressBarTest, TextQueryCopiesWhatFitsAndEndsItWithNul) {
  bar_.OnSetText("Patch0");
  const struct {
    std::size_t size;
    std::size_t copied;
    const char* contents;
  } cases[] = {
      {1, 0, ""}, {2, 1, "P"}, {4, 3, "Pat"}, {6, 5, "Patch"}, {7, 6, "Patch0"}, {32, 6, "Patch0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("buffer of " + std::to_string(c.size));
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(bar_.OnGetText(buffer, c.size), c.copied);
    EXPECT_STREQ(buffer, c.contents);
    // The array is longer than the largest size tried, 32, so there are filler bytes left to check
    // in each case. The check starts at the stated size and not after the NUL, so it says nothing
    // about unused bytes inside the buffer.
    EXPECT_TRUE(std::all_of(buffer + c.size, buffer + sizeof buffer, [](char b) {
      return b == '#';
    })) << "wrote past the buffer";
  }
}

// A size of 0 leaves no room even for the NUL, so the guard byte must survive. A null buffer is
// answered with 0 whatever size comes with it.
TEST_F(PercentProgressBarTest, TextQueryWithNoRoomWritesNothing) {
  bar_.OnSetText("Patch0");
  char guard = '#';
  EXPECT_EQ(bar_.OnGetText(&guard, 0), 0u);
  EXPECT_EQ(guard, '#');
  EXPECT_EQ(bar_.OnGetText(nullptr, 16), 0u);
}

// Before any text is set the control would draw "0%", but the query returns an empty string: the
// percentage is worked out for painting and is not part of the held text.
TEST_F(PercentProgressBarTest, TextQueryIsAnsweredFromTheControlsText) {
  char buffer[8];
  EXPECT_EQ(bar_.OnGetText(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
  bar_.OnSetText("Done");
  EXPECT_EQ(bar_.OnGetText(buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "Done");
}

}  // namespace
