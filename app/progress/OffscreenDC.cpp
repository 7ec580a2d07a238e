/*
 * Sends each drawing call to the memory context or, without one, to the target; construction
 * settles which, and destruction copies the collected picture across.
 */
#include "app/progress/OffscreenDC.h"

namespace app {

OffscreenDC::OffscreenDC(DrawingContext& targetDC) : targetDC_(targetDC) {
  // A null memoryDC_ tells Output() and the destructor that drawing goes directly to the target.
  if (targetDC_.IsPrinting()) return;
  drawArea_ = targetDC_.GetClipBox();
  memoryDC_ = targetDC_.CreateCompatibleContext();
  if (!memoryDC_) return;
  bitmap_ = targetDC_.CreateCompatibleBitmap(drawArea_.Width(), drawArea_.Height());
  previousBitmap_ = memoryDC_->SelectBitmapObject(bitmap_);
  // A clip box of (10, 20, 60, 40) gives a 50 × 20 bitmap, and this origin puts logical point (10,
  // 20) on its top-left pixel.
  memoryDC_->SetWindowOrigin(drawArea_.left, drawArea_.top);
}

OffscreenDC::~OffscreenDC() {
  if (!memoryDC_) return;
  targetDC_.BitBlt(drawArea_.left, drawArea_.top, drawArea_.Width(), drawArea_.Height(), *memoryDC_,
                   drawArea_.left, drawArea_.top, kRasterCopy);
  // The bitmap can only be deleted once no context holds it.
  memoryDC_->SelectBitmapObject(previousBitmap_);
  targetDC_.DestroyBitmap(bitmap_);
  memoryDC_.reset();
}

void OffscreenDC::FillSolidRect(const Rect& area, Colour colour) {
  Output().FillSolidRect(area, colour);
}

void OffscreenDC::SetTransparentBackground() {
  Output().SetTransparentBackground();
}

void OffscreenDC::SetTextColour(Colour colour) {
  Output().SetTextColour(colour);
}

void OffscreenDC::SetClipRect(const Rect& area) {
  Output().SetClipRect(area);
}

void OffscreenDC::ClearClip() {
  Output().ClearClip();
}

void OffscreenDC::PaintText(std::string_view text, const Rect& area, unsigned format) {
  Output().PaintText(text, area, format);
}

}  // namespace app
