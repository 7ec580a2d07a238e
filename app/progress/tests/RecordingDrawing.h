// Recording substitutes of the drawing context, the control's window and the system colours.
// Every action lands as one line in a shared log ("memory: FillSolidRect (0,0,200,14) #ffffff"),
// so a test can compare whole sequences and see which context did what, in which order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/progress/DrawingContext.h"
#include "app/progress/ProgressWindow.h"

using DrawingLog = std::vector<std::string>;

std::string Describe(const app::Rect& rect);
std::string DescribeColour(app::Colour colour);

// A device context that records what is done to it. Queries (IsPrinting, GetClipBox) answer from
// its settings and are not recorded. Memory contexts it creates share its log.
class RecordingContext : public app::DrawingContext {
 public:
  struct Settings {
    bool printing = false;
    app::Rect clipBox;
    bool canCreateMemoryContext = true;
  };

  // `closing` is logged when the context is destroyed ("EndPaint", "DeleteDC").
  RecordingContext(std::shared_ptr<DrawingLog> log, std::string name, std::string closing,
                   Settings settings);
  ~RecordingContext() override;

  void FillSolidRect(const app::Rect& area, app::Colour colour) override;
  void SetTransparentBackground() override;
  void SetTextColour(app::Colour colour) override;
  void SetClipRect(const app::Rect& area) override;
  void ClearClip() override;
  void PaintText(std::string_view text, const app::Rect& area, unsigned format) override;

  bool IsPrinting() const override { return settings_.printing; }
  app::Rect GetClipBox() const override { return settings_.clipBox; }
  std::unique_ptr<app::DrawingContext> CreateCompatibleContext() override;
  app::BitmapHandle CreateCompatibleBitmap(int width, int height) override;
  void DestroyBitmap(app::BitmapHandle bitmap) override;
  app::BitmapHandle SelectBitmapObject(app::BitmapHandle bitmap) override;
  void SetWindowOrigin(int x, int y) override;
  void BitBlt(int x, int y, int width, int height, app::DrawingContext& source, int sourceX,
              int sourceY, std::uint32_t rop) override;

  const std::string& name() const { return name_; }

  // The bitmap every new memory context starts with, like the system's stock bitmap.
  static constexpr app::BitmapHandle kStockBitmap{1};

 private:
  void Log(const std::string& line);

  std::shared_ptr<DrawingLog> log_;
  std::string name_;
  std::string closing_;
  Settings settings_;
  app::BitmapHandle selected_ = kStockBitmap;
  std::uintptr_t nextBitmap_ = 100;
};

// The control's window. Its paint contexts are named "paint" and log "EndPaint" when they go.
class RecordingWindow : public app::ProgressWindow {
 public:
  explicit RecordingWindow(std::shared_ptr<DrawingLog> log) : log_(std::move(log)) {}

  bool IsWindow() const override { return exists; }
  void InvalidateRect(bool erase) override;
  std::intptr_t DefaultSetText(const char* text) override;
  app::Rect GetClientRect() const override { return client; }
  std::unique_ptr<app::DrawingContext> BeginPaint() override;

  bool exists = true;
  app::Rect client{0, 0, 200, 14};
  // The clip box of the paint context: the area to repaint. The whole client area when unset.
  std::optional<app::Rect> repaintArea;
  std::intptr_t setTextResult = 1;  // what the default WM_SETTEXT handling answers

 private:
  std::shared_ptr<DrawingLog> log_;
};

// Distinct colours per index; counts the reads.
class CountingColours : public app::SystemColours {
 public:
  app::Colour GetSysColour(int index) const override;

  std::map<int, app::Colour> colours{{app::kSysColourWindow, 0xFFFFFF},
                                     {app::kSysColourHighlight, 0xD77800}};
  mutable int reads = 0;
};
