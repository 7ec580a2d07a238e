#include "app/win32/Win32ProgressControl.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

#include "app/win32/GdiDrawingContext.h"
#include "platform/win32/WideText.h"

namespace app {

namespace {

constexpr UINT_PTR kSubclassId = 1;

// The paint information BeginPaint fills in, held ahead of the context that uses it.
struct PaintInfo {
  // A base class, not a member, because bases are initialised in order and before members:
  // BeginPaint needs this storage while the GdiDrawingContext base is being constructed.
  PAINTSTRUCT paint{};
};

// A paint cycle: BeginPaint on construction, EndPaint on destruction.
class PaintContext final : private PaintInfo, public GdiDrawingContext {
 public:
  explicit PaintContext(HWND window)
      : GdiDrawingContext(::BeginPaint(window, &paint)), window_(window) {}
  ~PaintContext() override { ::EndPaint(window_, &paint); }

 private:
  HWND window_;
};

}  // namespace

Win32ProgressControl::Win32ProgressControl() : bar_(*this, colours_) {}

Win32ProgressControl::~Win32ProgressControl() {
  Detach();
}

void Win32ProgressControl::Attach(HWND control) {
  Detach();
  // The handle is recorded only if subclassing succeeded, so Detach never removes a subclass that
  // was not installed.
  if (control &&
      ::SetWindowSubclass(control, &SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    window_ = control;
  }
}

void Win32ProgressControl::Detach() {
  if (window_) ::RemoveWindowSubclass(window_, &SubclassProc, kSubclassId);
  window_ = nullptr;
}

bool Win32ProgressControl::IsWindow() const {
  return window_ && ::IsWindow(window_);
}

void Win32ProgressControl::InvalidateRect(bool erase) {
  ::InvalidateRect(window_, nullptr, erase);
}

std::intptr_t Win32ProgressControl::DefaultSetText(const char* text) {
  if (!::IsWindowUnicode(window_)) {
    // DefSubclassProc hands the text to the next procedure in the chain, so it does not come back
    // through HandleMessage.
    return ::DefSubclassProc(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  }
  // The converted string must live until the call returns. A null text is still passed on as null,
  // not as an empty string.
  const std::wstring wide = platform::win32::GbkToWide(text ? text : "");
  return ::DefSubclassProc(window_, WM_SETTEXT, 0,
                           text ? reinterpret_cast<LPARAM>(wide.c_str()) : 0);
}

Rect Win32ProgressControl::GetClientRect() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return Rect{client.left, client.top, client.right, client.bottom};
}

std::unique_ptr<DrawingContext> Win32ProgressControl::BeginPaint() {
  // EndPaint runs when the caller releases the returned context, so it should not be kept beyond
  // the paint.
  return std::make_unique<PaintContext>(window_);
}

LRESULT CALLBACK Win32ProgressControl::SubclassProc(HWND window, UINT message, WPARAM wParam,
                                                    LPARAM lParam, UINT_PTR, DWORD_PTR self) {
  auto* control = reinterpret_cast<Win32ProgressControl*>(self);
  // The last message a window receives, so the subclass is removed here. Detach clears window_,
  // which is why the message is forwarded with the `window` parameter and not through
  // HandleMessage.
  if (message == WM_NCDESTROY) {
    control->Detach();
    return ::DefSubclassProc(window, message, wParam, lParam);
  }
  return control->HandleMessage(message, wParam, lParam);
}

// The control's text travels in the window's own character set: UTF-16 for a Unicode window (as
// the common controls are), GBK bytes otherwise. The bar keeps it as GBK.
LRESULT Win32ProgressControl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const bool unicode = ::IsWindowUnicode(window_);
  switch (message) {
    case WM_ERASEBKGND:
      return bar_.OnEraseBackground() ? 1 : 0;
    case WM_PAINT:
      bar_.OnPaint();
      return 0;
    case WM_SETTEXT: {
      if (!unicode) return bar_.OnSetText(reinterpret_cast<const char*>(lParam));
      const auto* wide = reinterpret_cast<const wchar_t*>(lParam);
      const std::string gbk = wide ? platform::win32::WideToGbk(wide) : std::string();
      // Null stays distinct from empty text here too, and `gbk` outlives the call that reads it.
      return bar_.OnSetText(wide ? gbk.c_str() : nullptr);
    }
    case WM_GETTEXT: {
      const std::size_t size = wParam;
      if (!unicode) return bar_.OnGetText(reinterpret_cast<char*>(lParam), size);
      auto* buffer = reinterpret_cast<wchar_t*>(lParam);
      if (!buffer || size == 0) return 0;
      const std::wstring wide = platform::win32::GbkToWide(bar_.GetText());
      // The size counts characters including the NUL: with size 3 and a five-character text,
      // min(2, 5) = 2 are copied, buffer[2] gets the NUL and 2 is returned. Size 0 was turned away
      // above, as size - 1 would wrap around.
      const std::size_t count = std::min(size - 1, wide.size());
      std::wmemcpy(buffer, wide.data(), count);
      buffer[count] = L'\0';
      return static_cast<LRESULT>(count);
    }
    default:
      return ::DefSubclassProc(window_, message, wParam, lParam);
  }
}

}  // namespace app
