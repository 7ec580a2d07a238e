// The drawing operations the progress control uses, as an interface: the Win32 build implements
// it over a device context, the tests over a recording substitute.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/progress/DrawingTypes.h"

namespace app {

// Something to draw on. Coordinates are the context's logical coordinates. Results of the
// drawing calls are not reported: a call that fails draws nothing.
class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void FillSolidRect(const Rect& area, Colour colour) = 0;
  // Text leaves what lies between its strokes untouched (SetBkMode TRANSPARENT).
  virtual void SetTransparentBackground() = 0;
  virtual void SetTextColour(Colour colour) = 0;
  // Limits later drawing to `area`. The area is in logical coordinates; the Win32 implementation
  // converts it to the device coordinates that clip regions use, so that clipping stays right on
  // a context whose window origin has been moved (as an off-screen context's is).
  virtual void SetClipRect(const Rect& area) = 0;
  // Lifts the clip set by SetClipRect.
  virtual void ClearClip() = 0;
  // Draws `text` in the current text colour, placed in `area` by the DrawText `format` flags.
  virtual void PaintText(std::string_view text, const Rect& area, unsigned format) = 0;
};

// A device context: a canvas that can also make off-screen copies of itself.
class DrawingContext : public Canvas {
 public:
  // True for a printer context, which is drawn on directly.
  virtual bool IsPrinting() const = 0;
  // The smallest rectangle around the area that may be drawn now (the part to repaint).
  virtual Rect GetClipBox() const = 0;
  // A memory context compatible with this one (CreateCompatibleDC); destroying it deletes it.
  // Null when the system could not make one.
  virtual std::unique_ptr<DrawingContext> CreateCompatibleContext() = 0;
  // A bitmap compatible with this context. The caller owns it and gives it back with
  // DestroyBitmap once no context holds it selected.
  virtual BitmapHandle CreateCompatibleBitmap(int width, int height) = 0;
  virtual void DestroyBitmap(BitmapHandle bitmap) = 0;
  // Selects `bitmap` into this (memory) context and returns the bitmap it replaces.
  virtual BitmapHandle SelectBitmapObject(BitmapHandle bitmap) = 0;
  // Makes the logical point (x, y) the context's top-left corner (SetWindowOrg).
  virtual void SetWindowOrigin(int x, int y) = 0;
  // Copies width × height pixels from (sourceX, sourceY) of `source` to (x, y) of this context
  // with the raster operation `rop` (BitBlt).
  virtual void BitBlt(int x, int y, int width, int height, DrawingContext& source, int sourceX,
                      int sourceY, std::uint32_t rop) = 0;
};

}  // namespace app
