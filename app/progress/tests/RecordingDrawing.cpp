/*
 * Stands in for the platform's drawing and window calls by writing each call as one line of text
 * into a shared log. A window hands out a paint context, and that context can hand out a memory
 * context; both write to the same log, so the order of calls across them can be compared as a
 * whole. Their closing lines come from the destructor, which makes the moment of release visible
 * too. Nothing is drawn, and the answers come from settings the test has chosen.
 */
#include "app/progress/tests/RecordingDrawing.h"

#include <cstdio>

std::string Describe(const app::Rect& rect) {
  return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom) + ")";
}

// Pads to six digits, so 0x0000AA becomes #0000aa, and leaves the order of the colour's bytes as
// it is.
std::string DescribeColour(app::Colour colour) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour));
  return text;
}

RecordingContext::RecordingContext(std::shared_ptr<DrawingLog> log, std::string name,
                                   std::string closing, Settings settings)
    : log_(std::move(log)),
      name_(std::move(name)),
      closing_(std::move(closing)),
      settings_(settings) {}

RecordingContext::~RecordingContext() {
  // An empty closing text means the release is not logged, which suits contexts the test itself
  // owns.
  if (!closing_.empty()) Log(closing_);
}

void RecordingContext::Log(const std::string& line) {
  log_->push_back(name_ + ": " + line);
}

void RecordingContext::FillSolidRect(const app::Rect& area, app::Colour colour) {
  Log("FillSolidRect " + Describe(area) + " " + DescribeColour(colour));
}

void RecordingContext::SetTransparentBackground() {
  Log("SetTransparentBackground");
}

void RecordingContext::SetTextColour(app::Colour colour) {
  Log("SetTextColour " + DescribeColour(colour));
}

void RecordingContext::SetClipRect(const app::Rect& area) {
  Log("SetClipRect " + Describe(area));
}

void RecordingContext::ClearClip() {
  Log("ClearClip");
}

void RecordingContext::PaintText(std::string_view text, const app::Rect& area, unsigned format) {
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%x", format);
  Log("PaintText \"" + std::string(text) + "\" " + Describe(area) + " " + flags);
}

std::unique_ptr<app::DrawingContext> RecordingContext::CreateCompatibleContext() {
  // Logged before the refusal, so a failed attempt can be told from one that was never made.
  Log("CreateCompatibleContext");
  if (!settings_.canCreateMemoryContext) return nullptr;
  return std::make_unique<RecordingContext>(log_, "memory", "DeleteDC", Settings{});
}

app::BitmapHandle RecordingContext::CreateCompatibleBitmap(int width, int height) {
  // Numbers count upwards within one context, so two bitmaps from it can be told apart in the log.
  const app::BitmapHandle bitmap{nextBitmap_++};
  Log("CreateCompatibleBitmap " + std::to_string(width) + "x" + std::to_string(height) + " -> " +
      std::to_string(bitmap.value));
  return bitmap;
}

void RecordingContext::DestroyBitmap(app::BitmapHandle bitmap) {
  Log("DestroyBitmap " + std::to_string(bitmap.value));
}

// Returns the earlier selection, as GDI's SelectObject does, so the caller can put it back. The
// line shows the new bitmap first: "100 -> 1" means 100 replaced 1.
app::BitmapHandle RecordingContext::SelectBitmapObject(app::BitmapHandle bitmap) {
  const app::BitmapHandle previous = selected_;
  selected_ = bitmap;
  Log("SelectBitmapObject " + std::to_string(bitmap.value) + " -> " +
      std::to_string(previous.value));
  return previous;
}

void RecordingContext::SetWindowOrigin(int x, int y) {
  Log("SetWindowOrigin " + std::to_string(x) + "," + std::to_string(y));
}

void RecordingContext::BitBlt(int x, int y, int width, int height, app::DrawingContext& source,
                              int sourceX, int sourceY, std::uint32_t rop) {
  // The pointer form of the cast gives null for some other kind of context, which is then logged
  // as "?" and does not throw.
  const auto* recorded = dynamic_cast<RecordingContext*>(&source);
  char operation[16];
  std::snprintf(operation, sizeof operation, "0x%x", static_cast<unsigned>(rop));
  Log("BitBlt " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
      std::to_string(height) + " from " + (recorded ? recorded->name() : "?") + " " +
      std::to_string(sourceX) + "," + std::to_string(sourceY) + " " + operation);
}

void RecordingWindow::InvalidateRect(bool erase) {
  log_->push_back(std::string("window: InvalidateRect erase=") + (erase ? "true" : "false"));
}

std::intptr_t RecordingWindow::DefaultSetText(const char* text) {
  log_->push_back(std::string("window: DefaultSetText ") +
                  (text ? "\"" + std::string(text) + "\"" : "null"));
  return setTextResult;
}

std::unique_ptr<app::DrawingContext> RecordingWindow::BeginPaint() {
  log_->push_back("window: BeginPaint");
  // The area to repaint becomes the context's clip box, and is the whole client area unless a test
  // narrows it.
  return std::make_unique<RecordingContext>(
      log_, "paint", "EndPaint",
      RecordingContext::Settings{false, repaintArea.value_or(client), true});
}

app::Colour CountingColours::GetSysColour(int index) const {
  ++reads;
  const auto found = colours.find(index);
  // An index missing from the table gets a fixed odd colour, so a lookup of the wrong index shows
  // up as a mismatch.
  return found != colours.end() ? found->second : 0x123456;
}
