// A canvas that collects a picture off screen and shows it in one step, so that a repaint never
// shows half-drawn states (flicker).
//
// Constructed on a target context, it covers the target's clip box with a compatible memory
// context and bitmap whose window origin is moved so that the caller draws in the target's own
// logical coordinates. Destroying it copies the clip box to the target with one BitBlt (SRCCOPY)
// and releases the memory context and bitmap. A printer context is drawn on directly, as is any
// target for which no memory context could be made.
#pragma once

#include <memory>
#include <string_view>

#include "app/progress/DrawingContext.h"
#include "app/progress/DrawingTypes.h"

namespace app {

class OffscreenDC : public Canvas {
 public:
  explicit OffscreenDC(DrawingContext& targetDC);
  ~OffscreenDC() override;
  OffscreenDC(const OffscreenDC&) = delete;
  OffscreenDC& operator=(const OffscreenDC&) = delete;

  // True while the picture is collected off screen.
  bool IsOffscreen() const { return memoryDC_ != nullptr; }
  // The target's clip box at construction: the area that is drawn and copied.
  const Rect& GetDrawArea() const { return drawArea_; }

  void FillSolidRect(const Rect& area, Colour colour) override;
  void SetTransparentBackground() override;
  void SetTextColour(Colour colour) override;
  void SetClipRect(const Rect& area) override;
  void ClearClip() override;
  void PaintText(std::string_view text, const Rect& area, unsigned format) override;

 private:
  Canvas& Output() { return memoryDC_ ? static_cast<Canvas&>(*memoryDC_) : targetDC_; }

  DrawingContext& targetDC_;
  Rect drawArea_;
  std::unique_ptr<DrawingContext> memoryDC_;  // null when drawing goes straight to the target
  BitmapHandle bitmap_;
  BitmapHandle previousBitmap_;
};

}  // namespace app
