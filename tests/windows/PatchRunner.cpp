/*
 * Starts a patch as a separate process and plays the user at its windows until it ends, gathering
 * what was shown. RunPatch is a polling loop: a pass waits briefly on the process, lists its
 * visible dialogs, and tells the update dialog from a message box by its information line control.
 * Flags and a set of answered windows live across the passes, so a window met again is not pressed
 * or recorded twice. Presses are posted and texts fetched with a time limit, so a patch that stops
 * answering does not block the driver, and the deadline ends it.
 */
#include "tests/windows/PatchRunner.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/resources/ResourceIds.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Handles.h"

namespace {

using platform::win32::UniqueHandle;

// Covers the whole run, not one window. It is checked at the top of a pass, so pauses and slow
// text reads inside a pass can overrun it a little.
constexpr auto kPatience = std::chrono::seconds(60);

// Sends WM_GETTEXT itself because GetWindowText does not fetch the text of a control in another
// process. A window that does not answer within 5 s leaves the length at 0 and so gives an empty
// text; a text over 1023 characters is cut to fit the buffer with its terminator.
std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK,
                        5000, &length);
  return std::wstring(buffer, length);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// Top-level windows of the process with the system's dialog class, which message boxes share with
// ordinary dialogs, so the caller has to tell the two apart. The callback has no captures, as
// EnumWindows takes a plain function pointer; its state travels through the LPARAM.
std::vector<HWND> VisibleDialogsOf(DWORD processId) {
  struct Search {
    DWORD processId;
    std::vector<HWND> found;
  } search{processId, {}};
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == s->processId && ::IsWindowVisible(window) && ClassOf(window) == L"#32770") {
          s->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A message box's text is its one static control that has text (the icon's has none).
std::wstring BoxText(HWND box) {
  std::wstring text;
  for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") != 0) continue;
    std::wstring t = TextOf(child);
    // Keeping the longest text makes the order of the controls irrelevant: an empty icon control
    // before or after the message changes nothing.
    if (t.size() > text.size()) text = t;
  }
  return text;
}

// Posted, not sent: a send would wait until the patch had handled the click, and a handler that
// opens another box would then block the thread that has to answer it.
void PressButton(HWND dialog, int id) {
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// The window as it is on the screen, as a 24-bit BMP file.
void SaveScreenshot(HWND window, const std::string& path) {
  RECT r;
  ::GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // A positive height makes the rows run bottom-up, the order a BMP file stores them in, so the
  // bits can be written out unchanged.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The old object is kept because a bitmap must be selected out of its device context before it
  // can be deleted.
  HGDIOBJ previous = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  ::GdiFlush();
  // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
  // stride of (18 / 4) * 4 = 16. The flush above has to come before the bits are read, since GDI
  // may still hold the copy in its batch.
  const DWORD stride = ((width * 3 + 3) / 4) * 4, size = stride * height;
  BITMAPFILEHEADER file{
      0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size), 0, 0,
      sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), size);
  ::SelectObject(memory, previous);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
}

}  // namespace

std::string Narrow(const std::wstring& text) {
  // The first call measures, the second fills. An empty text measures 0 and comes back as an empty
  // string.
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
  return out;
}

// The exit code stays -1 both when the program cannot be started and when it runs past the
// deadline; in the second case the boxes and information line gathered so far are still returned.
RunOutcome RunPatch(const std::string& program, const RunOptions& options) {
  RunOutcome outcome;
  // Paths as the platform layer keeps them, so that a folder given as a wide root works too.
  const std::wstring wideProgram = platform::win32::PathToWide(program);
  // Quoted so that blanks in the path do not split it, and kept in a writable string because
  // CreateProcessW may modify the buffer.
  std::wstring commandLine = L"\"" + wideProgram + L"\"";
  if (!options.arguments.empty())
    commandLine += L" " + platform::win32::PathToWide(options.arguments);
  const std::wstring folder = platform::win32::PathToWide(options.workingFolder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    return outcome;
  }
  UniqueHandle process(info.hProcess), thread(info.hThread);

  std::set<HWND> answered;
  bool okPressed = false;
  bool screenshotTaken = false;
  bool closePosted = false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The wait is also the pause between passes: it returns at once when the program ends and after
  // 50 ms otherwise.
  while (::WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::TerminateProcess(process.get(), 0xDEAD);
      ::WaitForSingleObject(process.get(), INFINITE);
      return outcome;
    }
    for (HWND window : VisibleDialogsOf(info.dwProcessId)) {
      if (::GetDlgItem(window, IDC_INFO_LINE)) {
        outcome.dialogSeen = true;
        // The picture shows the update at work when the dialog is caught processing a file.
        if (!options.screenshot.empty() && !screenshotTaken &&
            TextOf(::GetDlgItem(window, IDC_INFO_LINE)).starts_with(L"\x5904\x7406")) {
          SaveScreenshot(window, options.screenshot);
          screenshotTaken = true;
        }
        HWND ok = ::GetDlgItem(window, IDC_OK_BUTTON);
        // A disabled OK button alone may just mean the update is still at work; a box already
        // answered is what marks the dialog as stuck.
        if (options.closeStuckDialog && !outcome.boxes.empty() && !::IsWindowEnabled(ok) &&
            !closePosted) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          ::PostMessageW(window, WM_CLOSE, 0, 0);
          closePosted = true;
        }
        if (options.pressOk && !okPressed && ::IsWindowEnabled(ok)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it repaint
          outcome.infoLine = TextOf(::GetDlgItem(window, IDC_INFO_LINE));
          // Fallback for an update too quick to be caught processing a file: the finished dialog
          // is pictured instead.
          if (!options.screenshot.empty() && !screenshotTaken) {
            SaveScreenshot(window, options.screenshot);
            screenshotTaken = true;
          }
          PressButton(window, IDC_OK_BUTTON);
          okPressed = true;
        }
      } else if (!answered.count(window)) {
        // A dialog caught while it is built or torn down (its controls not there yet, or gone
        // already) has neither caption nor text: no box, and it is looked at again next time.
        SeenBox box{TextOf(window), BoxText(window)};
        if (box.caption.empty() && box.text.empty()) continue;
        // The press is only posted, so the box may still be up on the next pass; remembering it
        // keeps it from being recorded again.
        answered.insert(window);
        if (!options.boxScreenshot.empty() && outcome.boxes.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it paint
          SaveScreenshot(window, options.boxScreenshot);
        }
        outcome.boxes.push_back(std::move(box));
        PressButton(window, IDOK);
      }
    }
  }
  DWORD code = 0;
  // The process handle is still open here, which keeps the exit code available after the program
  // has ended.
  if (::GetExitCodeProcess(process.get(), &code)) outcome.exitCode = static_cast<long>(code);
  return outcome;
}
