// The log on Windows: its place in the user's local application data, its file opened for
// appending only, so that the system puts every write at the end.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <utility>

#include "platform/Log.h"
#include "platform/LogFile.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Handles.h"

namespace platform::log {
namespace {

class Win32LogFile final : public LogFile {
 public:
  explicit Win32LogFile(win32::UniqueHandle handle) : handle_(std::move(handle)) {}

  bool Append(std::string_view bytes) override {
    DWORD written = 0;
    return ::WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
           written == bytes.size();
  }

  std::optional<uint64_t> Length() override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_.get(), &size)) return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
  }

 private:
  win32::UniqueHandle handle_;
};

// A path from a root: a drive's ("C:\"), the current drive's ("\") or a network share's
// ("\\server\share"). A relative one ("Local", "C:Local") would put the log wherever the program
// was started, in the installation.
bool IsAbsolute(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (!path.empty() && separator(path[0])) return true;
  return path.size() >= 3 && path[1] == L':' && separator(path[2]);
}

std::optional<std::wstring> Variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

std::optional<std::wstring> KnownLocalAppData() {
  PWSTR path = nullptr;
  std::optional<std::wstring> folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path) {
    folder = path;
  }
  ::CoTaskMemFree(path);  // also on failure, as the call asks
  return folder;
}

}  // namespace

std::optional<std::string> DefaultPath() {
  std::optional<std::wstring> folder = Variable(L"LOCALAPPDATA");
  if (!folder || !IsAbsolute(*folder)) folder = KnownLocalAppData();
  if (!folder || folder->empty()) return std::nullopt;
  if (folder->back() != L'\\' && folder->back() != L'/') *folder += L'\\';
  return win32::WideToPath(*folder + L"Quill\\updater.log");
}

// Readers (a player opening the log) and other updaters share it; FILE_SHARE_DELETE lets another
// updater rename it to updater.log.1 while this one holds it. A folder at the name does not open
// without FILE_FLAG_BACKUP_SEMANTICS; a device or pipe is refused by its type. A reparse point at
// the name (a symbolic link, dangling or not) is opened itself, never where it leads, and then
// refused before anything is written, so that no line goes where one leads.
std::unique_ptr<LogFile> OpenLogFile(const std::string& path) {
  win32::UniqueHandle handle(
      ::CreateFileW(win32::PathToWide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid() || ::GetFileType(handle.get()) != FILE_TYPE_DISK) return nullptr;
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return nullptr;
  }
  return std::make_unique<Win32LogFile>(std::move(handle));
}

LocalTime Now() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::string_view BuildName() {
  return "windows";
}

}  // namespace platform::log
