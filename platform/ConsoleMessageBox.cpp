#include <cstdio>

#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace platform {

void ShowMessageBox(const std::string& caption, const std::string& text, BoxIcon) {
  // stdout carries the information line; flush it first so the two streams read in order.
  std::fflush(stdout);
  // One box, one line, whatever names the text quotes.
  std::string line =
      EscapeControlBytes(caption) + ": " + GbkToUtf8(EscapeControlBytes(text)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
