// Files on Win32, through the wide-character functions: the program's paths are byte strings in
// the ANSI code page, read as the ANSI functions read them, or begin with a wide root
// (win32/WideText.h). Share modes are the system's own, so an exclusive holder shuts out readers
// too.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/FileFailure.h"
#include "platform/FolderPath.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Handles.h"

namespace platform {
namespace {

using win32::SystemFailure;
using win32::UniqueHandle;

// Read and write in pieces a DWORD can count.
constexpr std::size_t kMaxChunk = 1u << 30;

// Records why a call that answers false or null failed, naming `path` as messages show it; false,
// for the caller to return.
bool Refuse(const char* operation, const std::string& path, DWORD error) {
  SetLastFileFailure(SystemFailure(operation, win32::PathForDisplay(path), error));
  return false;
}

// Another program holds the file with a share mode that shuts this call out.
bool IsHeld(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt`, which answers the system's error (ERROR_SUCCESS when it succeeded), again while
// it fails because another program holds the file: after 20 ms, then twice as long each time, at
// most 500 ms apart, until HeldFileRetryLimit() has passed since the first attempt. Answers the
// last attempt's error.
template <typename Attempt>
DWORD RetryWhileHeld(Attempt attempt) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kLongestPause{500};
  const Clock::time_point deadline = Clock::now() + HeldFileRetryLimit();
  std::chrono::milliseconds pause{20};
  for (;;) {
    const DWORD error = attempt();
    const Clock::time_point now = Clock::now();
    if (!IsHeld(error) || now >= deadline) return error;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    ::Sleep(static_cast<DWORD>(std::min(pause, left).count()));
    pause = std::min(pause * 2, kLongestPause);
  }
}

// Whether another program holds the file or folder at `wide` with a share mode that keeps its
// deletion, and so a rename over it or of it, from everyone: Windows answers such a rename with
// access denied, as it answers a file it refuses to anyone, and only an open that asks for the
// right to delete tells the two apart.
bool HeldAgainstDeletion(const std::wstring& wide) {
  const UniqueHandle probe(::CreateFileW(
      wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !probe.valid() && IsHeld(::GetLastError());
}

// A view mapped from its start at a multiple of the allocation granularity; `skip` bytes lie
// before the range. The view keeps its section alive: the section's handle is closed at once.
class Win32Mapping final : public MappedRange {
 public:
  Win32Mapping(void* view, std::size_t skip, std::size_t size)
      : MappedRange(static_cast<const uint8_t*>(view) + skip, size), view_(view) {}
  ~Win32Mapping() override { ::UnmapViewOfFile(view_); }

 private:
  void* view_;
};

// Scratch memory: a writable view of a temporary file that the system deletes once its handle is
// closed (FILE_FLAG_DELETE_ON_CLOSE), also when the process ends without closing it. The view
// goes first, then the handle.
class Win32Scratch final : public WritableRange {
 public:
  Win32Scratch(void* view, std::size_t size, UniqueHandle file)
      : WritableRange(static_cast<uint8_t*>(view), size), file_(std::move(file)) {}
  ~Win32Scratch() override { ::UnmapViewOfFile(data()); }

 private:
  UniqueHandle file_;
};

class Win32File final : public FileHandle {
 public:
  // `mayRename`: opened with DELETE access (modeReplace), which a rename through the handle needs.
  Win32File(UniqueHandle handle, std::string path, bool mayRename)
      : handle_(std::move(handle)), path_(std::move(path)), mayRename_(mayRename) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxChunk));
      DWORD got = 0;
      if (!::ReadFile(handle_.get(), bytes + done, want, &got, nullptr)) Fail("read");
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // ReadFile at the OVERLAPPED structure's offset. The handle is synchronous, so the call
  // returns when the read is done, and the system moves the file pointer to just after the bytes
  // read, as a seek and a read would: unlike pread, the position does not stay. A read from the
  // end of the file on answers ERROR_HANDLE_EOF, which is no failure here but the end.
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count) override {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - done) break;
      const uint64_t at = offset + done;
      OVERLAPPED where = {};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxChunk));
      DWORD got = 0;
      if (!::ReadFile(handle_.get(), bytes + done, want, &got, &where)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        Fail("read");
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  void Write(const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxChunk));
      DWORD put = 0;
      if (!::WriteFile(handle_.get(), bytes + done, want, &put, nullptr)) Fail("write");
      if (put == 0) throw FileError("write", path_, "nothing was written");
      done += put;
    }
  }

  uint64_t Seek(int64_t offset, SeekFrom from) override {
    const DWORD method = from == SeekFrom::begin     ? FILE_BEGIN
                         : from == SeekFrom::current ? FILE_CURRENT
                                                     : FILE_END;
    LARGE_INTEGER distance, at;
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(handle_.get(), distance, &at, method)) Fail("seek in");
    return static_cast<uint64_t>(at.QuadPart);
  }

  uint64_t GetLength() override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_.get(), &size)) Fail("get the length of");
    return static_cast<uint64_t>(size.QuadPart);
  }

  // SetEndOfFile works at the file pointer: move it there and back.
  void SetLength(uint64_t length) override {
    if (length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw FileError(SystemFailure("set the length of", path_, ERROR_INVALID_PARAMETER));
    }
    const uint64_t position = Seek(0, SeekFrom::current);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(handle_.get())) {
      const DWORD error = ::GetLastError();
      Seek(static_cast<int64_t>(position), SeekFrom::begin);
      throw FileError(SystemFailure("set the length of", path_, error));
    }
    Seek(static_cast<int64_t>(position), SeekFrom::begin);
  }

  void Flush() override {
    if (!::FlushFileBuffers(handle_.get())) Fail("flush");
  }

  std::unique_ptr<MappedRange> MapForReading(uint64_t offset, std::size_t size) override {
    // A view starts at a multiple of the allocation granularity (64 KiB), not of the page size.
    SYSTEM_INFO system;
    ::GetSystemInfo(&system);
    const uint64_t granularity = system.dwAllocationGranularity;
    if (size == 0 || granularity == 0) return nullptr;
    const uint64_t start = offset - offset % granularity;
    const std::size_t skip = static_cast<std::size_t>(offset - start);
    if (size > std::numeric_limits<std::size_t>::max() - skip) return nullptr;
    // A range past the file's end now is not mapped, as on every system: a read-only section
    // cannot reach past it, and the answer must not depend on how the system refuses one.
    LARGE_INTEGER length;
    if (!::GetFileSizeEx(handle_.get(), &length) || length.QuadPart < 0 ||
        offset > static_cast<uint64_t>(length.QuadPart) ||
        size > static_cast<uint64_t>(length.QuadPart) - offset) {
      return nullptr;
    }
    // The section ends where the range does: one no larger than needed leaves the rest of the
    // file alone.
    const uint64_t end = offset + size;
    const UniqueHandle section(::CreateFileMappingW(handle_.get(), nullptr, PAGE_READONLY,
                                                    static_cast<DWORD>(end >> 32),
                                                    static_cast<DWORD>(end), nullptr));
    if (!section.valid()) return nullptr;
    void* view = ::MapViewOfFile(section.get(), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                 static_cast<DWORD>(start), size + skip);
    if (!view) return nullptr;
    auto* mapping = new (std::nothrow) Win32Mapping(view, skip, size);
    if (!mapping) ::UnmapViewOfFile(view);
    return std::unique_ptr<MappedRange>(mapping);
  }

 private:
  // SetFileInformationByHandle with FileRenameInfo: the system's rename of the open file, one
  // call where MoveFileExW by name after the close costs the close and four more (an open of the
  // file by name, a query, the rename, a close). The new name goes as a full path, as the call
  // documents it. Refusals are read as Rename reads them: an access denied at a target that
  // another program holds without sharing deletion is that program's hold, waited for and
  // reported naming the target; a read-only target or a folder there is access denied.
  std::optional<bool> RenameWhileOpen(const std::string& to) override {
    if (!mayRename_) return std::nullopt;
    const std::wstring wideTo = win32::PathToWide(to);
    const DWORD needed = ::GetFullPathNameW(wideTo.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD length =
        needed == 0 ? 0 : ::GetFullPathNameW(wideTo.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
      SetLastFileFailure(
          SystemFailure("rename", path_, needed == 0 ? ::GetLastError() : ERROR_INVALID_NAME));
      return false;
    }
    full.resize(length);
    // FILE_RENAME_INFO ends in the name, of any length: a buffer of whole DWORD64s keeps it
    // aligned.
    const std::size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(WCHAR);
    std::vector<DWORD64> buffer((bytes + sizeof(DWORD64) - 1) / sizeof(DWORD64), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
    std::copy(full.begin(), full.end(), info->FileName);
    info->FileName[length] = L'\0';
    bool targetHeld = false;
    const DWORD error = RetryWhileHeld([&]() -> DWORD {
      targetHeld = false;
      if (::SetFileInformationByHandle(handle_.get(), FileRenameInfo, info,
                                       static_cast<DWORD>(bytes))) {
        return ERROR_SUCCESS;
      }
      const DWORD refused = ::GetLastError();
      if (refused == ERROR_ACCESS_DENIED && HeldAgainstDeletion(wideTo)) {
        targetHeld = true;
        return ERROR_SHARING_VIOLATION;
      }
      return refused;
    });
    if (error == ERROR_SUCCESS) {
      path_ = win32::PathForDisplay(to);
      return true;
    }
    SetLastFileFailure(
        SystemFailure("rename", targetHeld ? win32::PathForDisplay(to) : path_, error));
    return false;
  }

 private:
  [[noreturn]] void Fail(const char* operation) {
    throw FileError(SystemFailure(operation, path_, ::GetLastError()));
  }

  UniqueHandle handle_;
  std::string path_;
  bool mayRename_;
};

// The open flags in the system's terms; false for a combination that means nothing.
struct OpenRequest {
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
};

bool Translate(uint32_t flags, OpenRequest& request) {
  using namespace open_flags;
  switch (flags & accessMask) {
    case modeRead:
      request.access = GENERIC_READ;
      break;
    case modeWrite:
      request.access = GENERIC_WRITE;
      break;
    case modeReadWrite:
      request.access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      return false;
  }
  switch (flags & shareMask) {
    case shareCompat:
    case shareExclusive:
      request.share = 0;
      break;
    case shareDenyWrite:
      request.share = FILE_SHARE_READ;
      break;
    case shareDenyRead:
      request.share = FILE_SHARE_WRITE;
      break;
    case shareDenyNone:
      request.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    default:
      return false;
  }
  if (flags & modeReplace) {
    // A holder that does not share deletion must refuse this open as it would refuse the rename;
    // a holder that does share it may also hold DELETE itself, so this open shares it too.
    request.access |= DELETE;
    request.share |= FILE_SHARE_DELETE;
  }
  if (!(flags & modeCreate)) {
    request.disposition = OPEN_EXISTING;
  } else if (flags & modeCreateNew) {
    // The name itself, never the target of a link found there: a link at the name makes the
    // create fail instead of making a file where it points.
    request.disposition = CREATE_NEW;
    request.attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  } else {
    request.disposition = (flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  }
  return true;
}

class Win32FileSystem final : public FileSystem {
 public:
  // Every call stands on its own handle; nothing is shared between calls.

  std::unique_ptr<FileHandle> Open(const std::string& path, uint32_t flags) override {
    const char* operation = (flags & open_flags::modeCreate) ? "create" : "open";
    OpenRequest request;
    // The limit counts characters as the system does (UTF-16 units), not the bytes of the
    // program's form of the path: 90 Chinese characters of a wide root are 270 bytes of UTF-8.
    const std::wstring wide = win32::PathToWide(path);
    const DWORD refused = wide.empty()                   ? ERROR_PATH_NOT_FOUND
                          : wide.size() >= kMaxPathChars ? ERROR_FILENAME_EXCED_RANGE
                          : !Translate(flags, request)   ? ERROR_INVALID_PARAMETER
                                                         : ERROR_SUCCESS;
    if (refused != ERROR_SUCCESS) {
      Refuse(operation, path, refused);
      return nullptr;
    }
    UniqueHandle handle;
    const auto attempt = [&] {
      const HANDLE opened = ::CreateFileW(wide.c_str(), request.access, request.share, nullptr,
                                          request.disposition, request.attributes, nullptr);
      const DWORD result = opened == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
      handle = UniqueHandle(opened);
      return result;
    };
    const DWORD error = (flags & open_flags::modeNoWait) ? attempt() : RetryWhileHeld(attempt);
    if (error != ERROR_SUCCESS) {
      Refuse(operation, path, error);
      return nullptr;
    }
    // Only files on a disk: a pipe or a device (NUL, CON, COM1) is no file to read or write.
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
      SetLastFileFailure(NotARegularFileFailure(operation, win32::PathForDisplay(path)));
      return nullptr;
    }
    return std::make_unique<Win32File>(std::move(handle), win32::PathForDisplay(path),
                                       (flags & open_flags::modeReplace) != 0);
  }

  // Each staged file is flushed (FlushFileBuffers) on a thread of the batch's own as it is
  // added, so that the update's inflating does not wait for the disk one file after the other at
  // the end.
  std::unique_ptr<FlushBatch> StartFlushBatch() override { return StartFlushingBeside(*this); }

  bool CallsAreRoundTrips() override { return true; }

  std::unique_ptr<WritableRange> MapScratch(const std::string& folder, std::size_t size) override {
    constexpr const char* kOperation = "make scratch space in";
    if (size == 0) return FileSystem::MapScratch(folder, size);  // no file maps to no bytes
    // A name of its own, created exclusively, shared with nobody, and deleted by the system when
    // its last handle goes.
    static std::atomic<unsigned> counter{0};
    std::string prefix = folder.empty() ? std::string(".") : folder;
    EnsureTrailingSeparator(prefix);
    UniqueHandle file;
    for (int attempt = 0;; ++attempt) {
      const std::wstring wide =
          win32::PathToWide(prefix + "updater-scratch-" + std::to_string(::GetCurrentProcessId()) +
                            "-" + std::to_string(counter++) + ".tmp");
      if (wide.size() >= kMaxPathChars) {
        Refuse(kOperation, folder, ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
      }
      file = UniqueHandle(
          ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (file.valid()) break;
      const DWORD error = ::GetLastError();
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
        Refuse(kOperation, folder, error);
        return nullptr;
      }
    }
    // Every cluster is allocated now, and the end set: a page written later never finds the disk
    // full, which would end the program with an in-page error instead of failing this call.
    const DWORD reserved = ReserveClusters(file.get(), size);
    if (reserved != ERROR_SUCCESS) {
      Refuse(kOperation, folder, reserved);
      return nullptr;
    }
    // The view keeps its section alive: the section's handle is closed at once.
    const UniqueHandle section(::CreateFileMappingW(file.get(), nullptr, PAGE_READWRITE,
                                                    static_cast<DWORD>(uint64_t{size} >> 32),
                                                    static_cast<DWORD>(size), nullptr));
    void* view =
        section.valid() ? ::MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, size) : nullptr;
    if (!view) {
      Refuse(kOperation, folder, ::GetLastError());
      return nullptr;
    }
    auto* range = new (std::nothrow) Win32Scratch(view, size, std::move(file));
    if (!range) {
      ::UnmapViewOfFile(view);
      Refuse(kOperation, folder, ERROR_NOT_ENOUGH_MEMORY);
    }
    return std::unique_ptr<WritableRange>(range);
  }

  bool MakeFolder(const std::string& path) override {
    return ::CreateDirectoryW(win32::PathToWide(path).c_str(), nullptr) != 0 ||
           Refuse("make the folder", path, ::GetLastError());
  }

  // Absence is an answer; any other failure to look is recorded.
  bool Exists(const std::string& path) override {
    if (::GetFileAttributesW(win32::PathToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return true;
    }
    const DWORD error = ::GetLastError();
    if (!IsAbsence(error)) Refuse("look at", path, error);
    return false;
  }

  // The attributes of a reparse point are its own, not those of what it leads to.
  EntryKind KindAt(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(win32::PathToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (IsAbsence(error)) return EntryKind::none;
      Refuse("look at", path, error);
      throw FileError(LastFileFailure());
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
    return EntryKind::file;
  }

  // Opened without asking for any access, so that no share mode of another opener is in the way;
  // a folder opens only with backup semantics.
  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    UniqueHandle handle(::CreateFileW(win32::PathToWide(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow, 0};
  }

  // The final path of the opened file or folder: links and junctions followed, each name spelled
  // as the volume holds it, on the drive letter it has now.
  std::optional<std::string> FullPathOf(const std::string& path) override {
    UniqueHandle handle(::CreateFileW(win32::PathToWide(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return std::nullopt;
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          ::GetFinalPathNameByHandleW(handle.get(), name.data(), static_cast<DWORD>(name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) return std::nullopt;
      if (length < name.size()) {
        name.resize(length);
        return win32::WideToPath(name);
      }
      name.resize(length);
    }
  }

  // GetDiskFreeSpaceEx takes a folder, and a network share's name only with a trailing
  // separator: a file is asked about through its folder, and every folder ends in '\'.
  std::optional<uint64_t> FreeSpaceOf(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(win32::PathToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    std::string folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? path : FolderOf(path);
    EnsureTrailingSeparator(folder);
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(win32::PathToWide(folder).c_str(), &available, nullptr, nullptr)) {
      return std::nullopt;
    }
    return available.QuadPart;
  }

  // A file held by another program answers access denied when it is the target (see
  // HeldAgainstDeletion), a sharing violation when it is the file renamed; either is waited for,
  // and the failure names the file that is held.
  bool Rename(const std::string& from, const std::string& to) override {
    const std::wstring wideFrom = win32::PathToWide(from);
    const std::wstring wideTo = win32::PathToWide(to);
    const std::string* failed = &from;
    const DWORD error = RetryWhileHeld([&]() -> DWORD {
      if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return ERROR_SUCCESS;
      }
      const DWORD refused = ::GetLastError();
      failed = &from;
      if (refused != ERROR_ACCESS_DENIED && !IsHeld(refused)) return refused;
      if (HeldAgainstDeletion(wideTo)) {
        failed = &to;
        return ERROR_SHARING_VIOLATION;
      }
      return HeldAgainstDeletion(wideFrom) ? ERROR_SHARING_VIOLATION : refused;
    });
    return error == ERROR_SUCCESS || Refuse("rename", *failed, error);
  }

  // Each rename waits on the system (and under Wine on its server) for a few round trips, and
  // the commit of an update of many small files renames thousands: a few at once.
  std::vector<FileFailure> RenameFiles(
      const std::vector<std::pair<std::string, std::string>>& renames) override {
    constexpr unsigned kMostThreads = 8;
    return RenameSideBySide(*this, renames,
                            std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads));
  }

  bool RemoveFile(const std::string& path) override {
    const std::wstring wide = win32::PathToWide(path);
    const DWORD error = RetryWhileHeld([&] { return RemoveFileOnce(wide); });
    return error == ERROR_SUCCESS || Refuse("remove", path, error);
  }

  // A folder link (junction or symbolic link) would go itself, never what it points to; the
  // update removes only folders it made.
  bool RemoveFolder(const std::string& path) override {
    const std::wstring wide = win32::PathToWide(path);
    const DWORD error = RetryWhileHeld(
        [&] { return ::RemoveDirectoryW(wide.c_str()) ? ERROR_SUCCESS : ::GetLastError(); });
    return error == ERROR_SUCCESS || Refuse("remove the folder", path, error);
  }

 private:
  // What a name that is not there answers; KindAt calls a name the system cannot even spell one
  // that holds nothing.
  static bool IsAbsence(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME;
  }

  // Allocates the first `size` bytes of the empty file `file` on its disk and sets its end there;
  // the system's error of the step that failed, or ERROR_SUCCESS. Where the system has no call
  // for the allocation (Wine answers it with ERROR_CALL_NOT_IMPLEMENTED), zeros are written
  // instead, which allocate as surely, only slower.
  static DWORD ReserveClusters(HANDLE file, std::size_t size) {
    FILE_ALLOCATION_INFO allocation = {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_NOT_SUPPORTED) return error;
      static constexpr uint8_t kZeros[64 * 1024] = {};
      for (std::size_t done = 0; done < size;) {
        const DWORD piece = static_cast<DWORD>(std::min(size - done, sizeof kZeros));
        DWORD put = 0;
        if (!::WriteFile(file, kZeros, piece, &put, nullptr)) return ::GetLastError();
        if (put == 0) return ERROR_DISK_FULL;
        done += put;
      }
    }
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) {
      return ::GetLastError();
    }
    return ERROR_SUCCESS;
  }

  // One attempt of RemoveFile; the system's error of the step that decided it. A link to a
  // folder (a junction, or a symbolic link made for a folder) is no file to DeleteFileW;
  // RemoveDirectoryW removes such a link itself, and what it leads to stays.
  static DWORD RemoveFileOnce(const std::wstring& wide) {
    if (::DeleteFileW(wide.c_str())) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // Windows refuses to delete a read-only file, which game files copied from a disc often are;
    // removing it is what was asked, so the attribute goes first (and comes back if the file
    // still cannot be removed).
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
      if (::DeleteFileW(wide.c_str())) return ERROR_SUCCESS;
      const DWORD again = ::GetLastError();
      ::SetFileAttributesW(wide.c_str(), attributes);
      return again;
    }
    constexpr DWORD kFolderLink = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kFolderLink) == kFolderLink) {
      return ::RemoveDirectoryW(wide.c_str()) ? ERROR_SUCCESS : ::GetLastError();
    }
    return error;
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem fileSystem;
  return fileSystem;
}

}  // namespace platform
