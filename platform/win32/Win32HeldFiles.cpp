// The programs holding a file, as the Restart Manager tells them: a session of its own, the one
// file registered, the list of the processes that use it, and the session ended again.
#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include <algorithm>
#include <vector>

#include "platform/HeldFiles.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Handles.h"

namespace platform {
namespace {

// Ends the session on every way out.
class RestartManagerSession {
 public:
  RestartManagerSession() {
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    started_ = ::RmStartSession(&handle_, 0, key) == ERROR_SUCCESS;
  }
  ~RestartManagerSession() {
    if (started_) ::RmEndSession(handle_);
  }
  RestartManagerSession(const RestartManagerSession&) = delete;
  RestartManagerSession& operator=(const RestartManagerSession&) = delete;

  bool started() const { return started_; }
  DWORD handle() const { return handle_; }

 private:
  DWORD handle_ = 0;
  bool started_ = false;
};

// The file name of the process's executable, when the process is still the one the Restart
// Manager saw (a process identifier may have been given to another process since).
std::wstring ExecutableNameOf(const RM_UNIQUE_PROCESS& process) {
  const win32::UniqueHandle opened(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.dwProcessId));
  if (!opened.valid()) return {};
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(opened.get(), &created, &exited, &kernel, &user) ||
      ::CompareFileTime(&created, &process.ProcessStartTime) != 0) {
    return {};
  }
  std::wstring image(MAX_PATH, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(opened.get(), 0, image.data(), &length)) return {};
  image.resize(length);
  const std::size_t slash = image.find_last_of(L"\\/");
  return slash == std::wstring::npos ? image : image.substr(slash + 1);
}

}  // namespace

std::optional<std::vector<std::string>> ProgramsHolding(const std::string& path) {
  // The Restart Manager matches files by their full names.
  const std::wstring wide = win32::PathToWide(path);
  std::wstring full(MAX_PATH, L'\0');
  const DWORD fullLength =
      ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (fullLength == 0 || fullLength >= full.size()) return std::nullopt;
  full.resize(fullLength);

  RestartManagerSession session;
  if (!session.started()) return std::nullopt;
  LPCWSTR files[] = {full.c_str()};
  if (::RmRegisterResources(session.handle(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The list may grow between asking for its length and taking it: asked again a few times.
  std::vector<RM_PROCESS_INFO> processes;
  DWORD result = ERROR_MORE_DATA;
  for (int attempt = 0; attempt < 4 && result == ERROR_MORE_DATA; ++attempt) {
    UINT needed = 0;
    UINT count = static_cast<UINT>(processes.size());
    DWORD reasons = 0;
    result = ::RmGetList(session.handle(), &needed, &count,
                         processes.empty() ? nullptr : processes.data(), &reasons);
    if (result == ERROR_MORE_DATA) {
      processes.resize(needed);
    } else if (result == ERROR_SUCCESS) {
      processes.resize(std::min<std::size_t>(count, processes.size()));
    }
  }
  if (result != ERROR_SUCCESS) return std::nullopt;

  std::vector<std::string> names;
  for (const RM_PROCESS_INFO& process : processes) {
    std::wstring name(process.strAppName, std::find(std::begin(process.strAppName),
                                                    std::end(process.strAppName), L'\0'));
    if (name.empty()) name = ExecutableNameOf(process.Process);
    if (name.empty()) name = L"process " + std::to_wstring(process.Process.dwProcessId);
    const std::string utf8 = win32::WideToUtf8(name);
    if (std::find(names.begin(), names.end(), utf8) == names.end()) names.push_back(utf8);
  }
  return names;
}

}  // namespace platform
