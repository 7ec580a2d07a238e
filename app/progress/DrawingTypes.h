// Small value types of the drawing layer, shaped like their Win32 counterparts so that the Win32
// implementation converts them field by field.
#pragma once

#include <cstdint>

namespace app {

// A rectangle whose right and bottom edges lie outside it, as on Win32: (0, 0, 200, 14) covers
// the pixels 0 to 199 across and 0 to 13 down.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

// A colour as Win32 stores it: 0x00BBGGRR.
using Colour = std::uint32_t;

constexpr Colour MakeColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return Colour{red} | (Colour{green} << 8) | (Colour{blue} << 16);
}

// A bitmap of the drawing system, as an opaque number (an HBITMAP on Win32). Zero is "no bitmap".
struct BitmapHandle {
  std::uintptr_t value = 0;

  friend bool operator==(const BitmapHandle&, const BitmapHandle&) = default;
};

// DrawText format: one line, centred across and down (DT_CENTER | DT_VCENTER | DT_SINGLELINE).
inline constexpr unsigned kDrawTextCentredLine = 0x25;

// BitBlt raster operation that copies the source unchanged (SRCCOPY).
inline constexpr std::uint32_t kRasterCopy = 0xCC0020;

// System colour indices (GetSysColor).
inline constexpr int kSysColourWindow = 5;
inline constexpr int kSysColourHighlight = 13;

}  // namespace app
