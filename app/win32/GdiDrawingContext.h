// The progress control's drawing interfaces over a GDI device context.
#pragma once

#include <windows.h>

#include "app/progress/DrawingContext.h"

namespace app {

// Draws on a device context it does not own (a paint context, a screen or memory context of the
// caller's). Text is GBK and drawn through the wide-character DrawTextW.
class GdiDrawingContext : public DrawingContext {
 public:
  explicit GdiDrawingContext(HDC dc) : dc_(dc) {}
  GdiDrawingContext(const GdiDrawingContext&) = delete;
  GdiDrawingContext& operator=(const GdiDrawingContext&) = delete;

  HDC dc() const { return dc_; }

  void FillSolidRect(const Rect& area, Colour colour) override;
  void SetTransparentBackground() override;
  void SetTextColour(Colour colour) override;
  void SetClipRect(const Rect& area) override;
  void ClearClip() override;
  void PaintText(std::string_view text, const Rect& area, unsigned format) override;

  bool IsPrinting() const override;
  Rect GetClipBox() const override;
  std::unique_ptr<DrawingContext> CreateCompatibleContext() override;
  BitmapHandle CreateCompatibleBitmap(int width, int height) override;
  void DestroyBitmap(BitmapHandle bitmap) override;
  BitmapHandle SelectBitmapObject(BitmapHandle bitmap) override;
  void SetWindowOrigin(int x, int y) override;
  void BitBlt(int x, int y, int width, int height, DrawingContext& source, int sourceX, int sourceY,
              std::uint32_t rop) override;

 private:
  HDC dc_;
};

// A memory context of its own (CreateCompatibleDC), deleted with it.
class MemoryDrawingContext final : public GdiDrawingContext {
 public:
  explicit MemoryDrawingContext(HDC memoryDC) : GdiDrawingContext(memoryDC) {}
  ~MemoryDrawingContext() override { ::DeleteDC(dc()); }
};

}  // namespace app
