#include "app/win32/GdiDrawingContext.h"

#include "platform/win32/WideText.h"

namespace app {

namespace {

RECT ToRect(const Rect& r) {
  return RECT{r.left, r.top, r.right, r.bottom};
}

HBITMAP ToBitmap(BitmapHandle bitmap) {
  return reinterpret_cast<HBITMAP>(bitmap.value);
}

BitmapHandle FromBitmap(HGDIOBJ bitmap) {
  return BitmapHandle{reinterpret_cast<std::uintptr_t>(bitmap)};
}

}  // namespace

// ExtTextOut with an opaque background and no text fills without making a brush.
void GdiDrawingContext::FillSolidRect(const Rect& area, Colour colour) {
  // The colour stays set as the context's background, so text painted later in opaque mode would
  // be backed by it.
  const RECT rect = ToRect(area);
  ::SetBkColor(dc_, colour);
  ::ExtTextOutW(dc_, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

void GdiDrawingContext::SetTransparentBackground() {
  ::SetBkMode(dc_, TRANSPARENT);
}

void GdiDrawingContext::SetTextColour(Colour colour) {
  ::SetTextColor(dc_, colour);
}

// Clip regions are in device coordinates, which differ from the logical ones on a context whose
// window origin was moved (an off-screen context's is).
void GdiDrawingContext::SetClipRect(const Rect& area) {
  // With the window origin at (10, 5) and default mapping, logical corner (10, 5) becomes device
  // (0, 0).
  POINT corners[2] = {{area.left, area.top}, {area.right, area.bottom}};
  ::LPtoDP(dc_, corners, 2);
  HRGN region = ::CreateRectRgn(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
  if (!region) return;
  ::SelectClipRgn(dc_, region);  // the context keeps a copy
  ::DeleteObject(region);
}

void GdiDrawingContext::ClearClip() {
  ::SelectClipRgn(dc_, nullptr);
}

void GdiDrawingContext::PaintText(std::string_view text, const Rect& area, unsigned format) {
  std::wstring wide = platform::win32::GbkToWide(text);
  RECT rect = ToRect(area);
  ::DrawTextW(dc_, wide.c_str(), static_cast<int>(wide.size()), &rect, format);
}

bool GdiDrawingContext::IsPrinting() const {
  return ::GetDeviceCaps(dc_, TECHNOLOGY) == DT_RASPRINTER;
}

Rect GdiDrawingContext::GetClipBox() const {
  RECT box{};
  ::GetClipBox(dc_, &box);
  return Rect{box.left, box.top, box.right, box.bottom};
}

std::unique_ptr<DrawingContext> GdiDrawingContext::CreateCompatibleContext() {
  // The new context starts with a 1x1 monochrome bitmap, so a real one must be selected before
  // drawing.
  HDC memoryDC = ::CreateCompatibleDC(dc_);
  if (!memoryDC) return nullptr;
  return std::make_unique<MemoryDrawingContext>(memoryDC);
}

BitmapHandle GdiDrawingContext::CreateCompatibleBitmap(int width, int height) {
  return FromBitmap(::CreateCompatibleBitmap(dc_, width, height));
}

void GdiDrawingContext::DestroyBitmap(BitmapHandle bitmap) {
  if (bitmap.value) ::DeleteObject(ToBitmap(bitmap));
}

BitmapHandle GdiDrawingContext::SelectBitmapObject(BitmapHandle bitmap) {
  // An empty handle leaves the selection alone. Otherwise the previous bitmap is returned, to be
  // selected again before the new one is destroyed, because GDI won't delete a selected bitmap.
  if (!bitmap.value) return {};
  return FromBitmap(::SelectObject(dc_, ToBitmap(bitmap)));
}

void GdiDrawingContext::SetWindowOrigin(int x, int y) {
  ::SetWindowOrgEx(dc_, x, y, nullptr);
}

void GdiDrawingContext::BitBlt(int x, int y, int width, int height, DrawingContext& source,
                               int sourceX, int sourceY, std::uint32_t rop) {
  // Only another GDI context has a device context to copy from; with other kinds nothing is drawn.
  auto* gdiSource = dynamic_cast<GdiDrawingContext*>(&source);
  if (!gdiSource) return;
  ::BitBlt(dc_, x, y, width, height, gdiSource->dc(), sourceX, sourceY, rop);
}

}  // namespace app
