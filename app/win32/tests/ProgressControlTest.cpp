// The progress control over real GDI and a real window: painted into a memory context and read
// back pixel by pixel, and its text messages answered by the bar.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/progress/PercentProgressBar.h"
#include "app/win32/GdiDrawingContext.h"
#include "app/win32/Win32ProgressControl.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 30;
constexpr app::Colour kHighlight = app::MakeColour(0, 0, 200);   // the bar, and text over the rest
constexpr app::Colour kWindow = app::MakeColour(255, 255, 255);  // the rest, and text over the bar

class FixedColours final : public app::SystemColours {
 public:
  app::Colour GetSysColour(int index) const override {
    return index == app::kSysColourHighlight ? kHighlight : kWindow;
  }
};

// True when every channel of `c` lies between those of `a` and `b`: a blend of the two.
bool Between(app::Colour c, app::Colour a, app::Colour b) {
  for (int shift : {0, 8, 16}) {
    const int v = (c >> shift) & 0xFF, x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    if (v < std::min(x, y) || v > std::max(x, y)) return false;
  }
  return true;
}

// A 32-bit top-down bitmap selected into a memory context, so the test can read what GDI drew.
class PixelTarget {
 public:
  PixelTarget() {
    dc_ = ::CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<const uint32_t*>(bits);
    previous_ = ::SelectObject(dc_, bitmap_);
  }
  ~PixelTarget() {
    ::SelectObject(dc_, previous_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // As a COLORREF (0x00BBGGRR); the bitmap holds 0x00RRGGBB.
  app::Colour At(int x, int y) const {
    ::GdiFlush();
    const uint32_t p = pixels_[y * kWidth + x];
    return app::MakeColour(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                           static_cast<uint8_t>(p));
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  const uint32_t* pixels_ = nullptr;
};

// A control whose paint cycle draws into the pixel target.
class MemoryProgressWindow final : public app::ProgressWindow {
 public:
  explicit MemoryProgressWindow(HDC dc) : dc_(dc) {}
  bool IsWindow() const override { return true; }
  void InvalidateRect(bool) override {}
  std::intptr_t DefaultSetText(const char*) override { return TRUE; }
  app::Rect GetClientRect() const override { return app::Rect{0, 0, kWidth, kHeight}; }
  std::unique_ptr<app::DrawingContext> BeginPaint() override {
    return std::make_unique<app::GdiDrawingContext>(dc_);
  }

 private:
  HDC dc_;
};

TEST(ProgressControlPaint, BarBackAndTextInTheOppositeColoursPixelByPixel) {
  for (int position : {0, 50, 100}) {
    SCOPED_TRACE("position " + std::to_string(position));
    PixelTarget target;
    MemoryProgressWindow window(target.dc());
    FixedColours colours;
    app::PercentProgressBar bar(window, colours);
    bar.SetPosition(position);
    bar.OnPaint();

    const int split = kWidth * position / 100;
    // Text pixels take the other part's colour; the edges of antialiased glyphs lie between the
    // two colours. Nothing else may appear.
    int textOnBar = 0, textOnBack = 0, stray = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const app::Colour c = target.At(x, y);
        const bool onBar = x < split;
        if (c == (onBar ? kHighlight : kWindow)) continue;
        if (c == (onBar ? kWindow : kHighlight)) {
          ++(onBar ? textOnBar : textOnBack);
        } else if (!Between(c, kHighlight, kWindow)) {
          ++stray;
        }
      }
    }
    // The text lies centred across and down: the rows at the top and bottom are bare bar.
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(target.At(x, 0), x < split ? kHighlight : kWindow) << "top row, x = " << x;
      ASSERT_EQ(target.At(x, kHeight - 1), x < split ? kHighlight : kWindow)
          << "bottom row, x = " << x;
    }
    EXPECT_EQ(stray, 0) << "pixels in neither colour";
    // "0%" lies wholly over the rest, "100%" wholly over the bar, "50%" across the split.
    EXPECT_EQ(textOnBar > 0, position > 0) << textOnBar << " text pixels over the bar";
    EXPECT_EQ(textOnBack > 0, position < 100) << textOnBack << " text pixels over the rest";
  }
}

TEST(ProgressControlPaint, ShowTextOffPaintsTheBarAlone) {
  PixelTarget target;
  MemoryProgressWindow window(target.dc());
  FixedColours colours;
  app::PercentProgressBar bar(window, colours);
  bar.SetPosition(50);
  bar.SetShowText(false);
  bar.OnPaint();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(target.At(x, y), x < 100 ? kHighlight : kWindow) << x << ", " << y;
    }
  }
}

class ProgressWindowText : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    window_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_POPUP | PBS_SMOOTH, 0, 0, kWidth,
                                kHeight, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    control_.Attach(window_);
  }
  void TearDown() override { ::DestroyWindow(window_); }

  HWND window_ = nullptr;
  app::Win32ProgressControl control_;
};

TEST_F(ProgressWindowText, TextMessagesAreAnsweredByTheBar) {
  // "更新" as UTF-16 in the window, as GBK in the bar.
  ::SetWindowTextW(window_, L"\x66F4\x65B0 50");
  EXPECT_EQ(control_.bar().GetText(), "\xB8\xFC\xD0\xC2 50");
  wchar_t buffer[16];
  EXPECT_EQ(::GetWindowTextW(window_, buffer, 16), 5);
  EXPECT_EQ(std::wstring(buffer), L"\x66F4\x65B0 50");
  EXPECT_EQ(::SendMessageW(window_, WM_GETTEXT, 3, reinterpret_cast<LPARAM>(buffer)), 2)
      << "a short buffer takes what fits before the NUL";
  EXPECT_EQ(std::wstring(buffer), L"\x66F4\x65B0");
  EXPECT_EQ(::SendMessageW(window_, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)), 0);
  EXPECT_EQ(::SendMessageW(window_, WM_ERASEBKGND, 0, 0), 1) << "the paint covers it all";
  ::SetWindowTextW(window_, L"");
  EXPECT_EQ(control_.bar().GetText(), "") << "an empty text brings the percentage back";
}

TEST_F(ProgressWindowText, DestroyingTheWindowLetsGoOfIt) {
  ::DestroyWindow(window_);
  EXPECT_FALSE(control_.IsWindow());
  EXPECT_EQ(control_.window(), nullptr);
  window_ = nullptr;
}

}  // namespace
