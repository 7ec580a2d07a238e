// The off-screen drawing context: what it asks of the target, where the drawing goes, and the one
// copy back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/progress/OffscreenDC.h"
#include "app/progress/tests/RecordingDrawing.h"

namespace {

// rfind with start position 0 can match at the beginning of the line and nowhere else, which makes
// it a prefix test.
int CountStartingWith(const DrawingLog& log, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      log.begin(), log.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The inner scope matters: the copy and the releases happen when the off-screen context is
// destroyed, so the log is compared after the scope closes.
TEST(OffscreenDC, CollectsThePictureOffScreenAndCopiesItOnceThenReleasesEverything) {
  auto log = std::make_shared<DrawingLog>();
  RecordingContext screen(log, "screen", "", {.clipBox = {0, 0, 200, 14}});
  {
    app::OffscreenDC offscreen(screen);
    EXPECT_TRUE(offscreen.IsOffscreen());
    offscreen.FillSolidRect({0, 0, 200, 14}, 0xFFFFFF);
  }
  // The order of the last four lines is the rule to keep. The copy comes while bitmap 100 is still
  // selected, then the earlier bitmap 1 is selected back, because GDI cannot delete a bitmap that
  // is selected into a context.
  EXPECT_EQ(*log, (DrawingLog{
                      "screen: CreateCompatibleContext",
                      "screen: CreateCompatibleBitmap 200x14 -> 100",
                      "memory: SelectBitmapObject 100 -> 1",
                      "memory: SetWindowOrigin 0,0",
                      "memory: FillSolidRect (0,0,200,14) #ffffff",
                      "screen: BitBlt 0,0 200x14 from memory 0,0 0xcc0020",
                      "memory: SelectBitmapObject 1 -> 100",
                      "screen: DestroyBitmap 100",
                      "memory: DeleteDC",
                  }));
}

// The bitmap takes the size of the clip box and the window origin takes its corner. For the right
// part, 261 - 120 gives a 141 pixel wide bitmap, and origin 120,0 makes a drawing at x = 120 land
// in the bitmap's first column. The copy then uses 120,0 on both sides.
TEST(OffscreenDC, CoversOnlyTheAreaToRepaintInTheTargetsCoordinates) {
  const struct {
    const char* name;
    app::Rect clipBox;
    const char* bitmap;
    const char* origin;
    const char* copy;
  } cases[] = {
      {"whole control", {0, 0, 261, 14}, "261x14", "0,0", "0,0 261x14 from memory 0,0"},
      {"right part", {120, 0, 261, 14}, "141x14", "120,0", "120,0 141x14 from memory 120,0"},
      {"inner strip", {30, 2, 80, 10}, "50x8", "30,2", "30,2 50x8 from memory 30,2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<DrawingLog>();
    RecordingContext screen(log, "screen", "", {.clipBox = c.clipBox});
    {
      app::OffscreenDC offscreen(screen);
      EXPECT_EQ(offscreen.GetDrawArea(), c.clipBox);
      offscreen.PaintText("50%", {0, 0, 261, 14}, app::kDrawTextCentredLine);
    }
    // The fixed indexes rely on the set-up sequence: context, bitmap, select, origin, then the
    // caller's drawing and the copy.
    EXPECT_EQ(log->at(1), std::string("screen: CreateCompatibleBitmap ") + c.bitmap + " -> 100");
    EXPECT_EQ(log->at(3), std::string("memory: SetWindowOrigin ") + c.origin);
    // The caller's drawing reaches the memory context unchanged: it draws in target coordinates.
    EXPECT_EQ(log->at(4), "memory: PaintText \"50%\" (0,0,261,14) 0x25");
    EXPECT_EQ(log->at(5), std::string("screen: BitBlt ") + c.copy + " 0xcc0020");
    EXPECT_EQ(CountStartingWith(*log, "screen: BitBlt"), 1);
  }
}

TEST(OffscreenDC, EveryDrawingCallReachesTheMemoryContext) {
  auto log = std::make_shared<DrawingLog>();
  RecordingContext screen(log, "screen", "", {.clipBox = {0, 0, 200, 14}});
  {
    app::OffscreenDC offscreen(screen);
    // Drops the set-up lines, and the comparison below runs before the scope ends, so the log
    // holds just the six forwarded calls.
    log->clear();
    offscreen.FillSolidRect({1, 2, 3, 4}, 0x010203);
    offscreen.SetTransparentBackground();
    offscreen.SetTextColour(0x0A0B0C);
    offscreen.SetClipRect({5, 6, 7, 8});
    offscreen.PaintText("x", {0, 0, 9, 9}, 0x25);
    offscreen.ClearClip();
    EXPECT_EQ(*log, (DrawingLog{
                        "memory: FillSolidRect (1,2,3,4) #010203",
                        "memory: SetTransparentBackground",
                        "memory: SetTextColour #0a0b0c",
                        "memory: SetClipRect (5,6,7,8)",
                        "memory: PaintText \"x\" (0,0,9,9) 0x25",
                        "memory: ClearClip",
                    }));
  }
}

// The two cases fall back at different moments. A printing target is never asked for a memory
// context, while in the other case the request is logged, fails, and the fill goes to the screen
// instead. Neither creates a bitmap.
TEST(OffscreenDC, DrawsStraightOnTheTargetWhenItCannotGoOffScreen) {
  const struct {
    const char* name;
    RecordingContext::Settings settings;
    DrawingLog expected;
  } cases[] = {
      {"printer context",
       {.printing = true, .clipBox = {0, 0, 200, 14}},
       {"screen: FillSolidRect (0,0,200,14) #ffffff"}},
      {"no memory context to be had",
       {.clipBox = {0, 0, 200, 14}, .canCreateMemoryContext = false},
       {"screen: CreateCompatibleContext", "screen: FillSolidRect (0,0,200,14) #ffffff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<DrawingLog>();
    RecordingContext screen(log, "screen", "", c.settings);
    {
      app::OffscreenDC offscreen(screen);
      EXPECT_FALSE(offscreen.IsOffscreen());
      offscreen.FillSolidRect({0, 0, 200, 14}, 0xFFFFFF);
    }
    // Nothing copied, nothing of the target's released.
    EXPECT_EQ(*log, c.expected);
  }
}

}  // namespace
