#include "app/win32/Win32DialogHost.h"

#include <exception>

#include "app/ExitCodes.h"
#include "app/UpdateDialog.h"
#include "app/resources/ResourceIds.h"
#include "platform/Process.h"
#include "platform/win32/WideText.h"

namespace app {

using platform::win32::GbkToWide;
using platform::win32::Utf8ToWide;
using platform::win32::WideToGbk;

Win32DialogHost::Win32DialogHost(HINSTANCE instance)
    : instance_(instance), icon_(::LoadIconW(instance, MAKEINTRESOURCEW(IDI_UPDATER))) {}

int Win32DialogHost::RunModal(UpdateDialog& dialog) {
  dialog_ = &dialog;
  ::DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), nullptr, &DialogProc,
                    reinterpret_cast<LPARAM>(this));
  dialog_ = nullptr;
  // A file error takes precedence over however the dialog was closed. The remaining checks use the
  // stored result, not DialogBoxParamW's return value; if the dialog could not be created, it is
  // still kDialogCancel and the run counts as cancelled.
  if (dialog.fileErrorShown()) return kExitFileError;
  if (result_ != kDialogOk) return kExitCancelled;
  return dialog.updateFailed() ? kExitUpdateFailed : kExitSuccess;
}

void Win32DialogHost::ShowInfoLine(const std::string& text) {
  pendingLine_ = text;
  linePending_ = true;
  if (::GetTickCount64() - lineShownAt_ >= kRefreshMs) ShowPendingInfoLine();
}

void Win32DialogHost::ShowPendingInfoLine() {
  if (!linePending_) return;
  linePending_ = false;
  lineShownAt_ = ::GetTickCount64();
  ::SetDlgItemTextW(window_, IDC_INFO_LINE, GbkToWide(pendingLine_).c_str());
}

std::string Win32DialogHost::ReadInfoLine() {
  if (linePending_) return pendingLine_;
  HWND line = ::GetDlgItem(window_, IDC_INFO_LINE);
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(line)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(::GetWindowTextW(line, text.data(), static_cast<int>(text.size()))));
  return WideToGbk(text);
}

void Win32DialogHost::EnableOkButton(bool enable) {
  ShowPendingInfoLine();
  ::EnableWindow(::GetDlgItem(window_, IDC_OK_BUTTON), enable);
}

void Win32DialogHost::HideProgressBar() {
  ShowPendingInfoLine();
  progress_.bar().SetShowText(true);
  ::ShowWindow(progress_.window(), SW_HIDE);
}

void Win32DialogHost::SetIcons() {
  ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
}

void Win32DialogHost::PostStartUpdate() {
  ShowPendingInfoLine();
  ::PostMessageW(window_, kStartUpdateMessage, 0, 0);
}

void Win32DialogHost::ShowBox(const std::string& caption, const std::string& text,
                              platform::BoxIcon icon) {
  ShowPendingInfoLine();
  const UINT style = MB_OK | (icon == platform::BoxIcon::stop ? MB_ICONSTOP : 0);
  ::MessageBoxW(window_, GbkToWide(text).c_str(), Utf8ToWide(caption).c_str(), style);
}

// Translate and dispatch only, without the dialog's keyboard handling, for every window of the
// thread; at most every kRefreshMs.
void Win32DialogHost::PumpMessages() {
  const ULONGLONG now = ::GetTickCount64();
  if (now - pumpedAt_ < kRefreshMs) return;
  pumpedAt_ = now;
  ShowPendingInfoLine();
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Not ours to take: the loop that runs the program ends on it.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

void Win32DialogHost::EndDialog(int result) {
  ShowPendingInfoLine();
  result_ = result;
  ::EndDialog(window_, result);
}

void Win32DialogHost::EndProcess(int code) {
  ShowPendingInfoLine();
  platform::EndProcess(code);
}

std::string Win32DialogHost::ApplicationTitle() {
  return platform::ApplicationTitle();
}

INT_PTR CALLBACK Win32DialogHost::DialogProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    reinterpret_cast<Win32DialogHost*>(lParam)->window_ = window;
  }
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when the user data is still zero;
  // FALSE leaves them to the default handling.
  auto* host = reinterpret_cast<Win32DialogHost*>(::GetWindowLongPtrW(window, DWLP_USER));
  if (!host || !host->dialog_) return FALSE;
  // No exception may cross the system's code. File errors are reported by the dialog itself;
  // anything else (memory running out) ends the dialog with a stop box.
  try {
    return host->HandleMessage(message, wParam);
  } catch (const std::exception& error) {
    host->ShowBox(host->ApplicationTitle(), error.what(), platform::BoxIcon::stop);
    host->EndDialog(kDialogCancel);
    return TRUE;
  }
}

INT_PTR Win32DialogHost::HandleMessage(UINT message, WPARAM wParam) {
  switch (message) {
    case WM_INITDIALOG:
      // The control is attached first so that the bar already has its window when the dialog's own
      // initialisation runs.
      progress_.Attach(::GetDlgItem(window_, IDC_PROGRESS_BAR));
      dialog_->DispatchInitDialog();
      return TRUE;
    case kStartUpdateMessage:
      dialog_->DispatchStartUpdate();
      ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, 0);
      return TRUE;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_PAINT:
      // False converts to 0, which tells the dialog manager to paint as usual.
      return PaintMinimised();
    case WM_QUERYDRAGICON:
      // This is one of the few messages whose result a dialog procedure returns directly, without
      // DWLP_MSGRESULT.
      return reinterpret_cast<INT_PTR>(icon_);
    default:
      return FALSE;
  }
}

// The OK button ends the dialog with OK; the close box (and Escape) with cancel. Enter presses
// the OK button, and so does nothing while the button is disabled.
void Win32DialogHost::OnCommand(int id, int code) {
  // A disabled button sends no click, so this case needs no test. IDOK can come from the keyboard
  // without the button taking part, hence the explicit check in the next case.
  if (id == IDC_OK_BUTTON && code == BN_CLICKED) {
    dialog_->OnOK();
  } else if (id == IDOK && ::IsWindowEnabled(::GetDlgItem(window_, IDC_OK_BUTTON))) {
    dialog_->OnOK();
  } else if (id == IDCANCEL) {
    dialog_->OnCancel();
  }
}

// While minimised the dialog shows its icon, centred; otherwise the default painting does.
bool Win32DialogHost::PaintMinimised() {
  if (!::IsIconic(window_)) return false;
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(window_, &paint);
  ::SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  ::GetClientRect(window_, &client);
  // Adding 1 rounds an odd remainder up: a client width of 35 with a 32-pixel icon gives (35 - 32
  // + 1) / 2 = 2.
  const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
  ::DrawIcon(dc, x, y, icon_);
  ::EndPaint(window_, &paint);
  return true;
}

}  // namespace app
