// CeilingFiles.h on Win32: CreateFileA, ReadFile at an offset, WriteFile, CloseHandle,
// CreateDirectoryA. Paths are bytes in the ANSI code page, as the package stores its names.
#include <windows.h>

#include <stdexcept>

#include "bench/CeilingFiles.h"

namespace ceiling {
namespace {

// Wraps Win32 file handles for positioned reads and sequential writes, with a constructor opening
// each one and the destructor closing it. Fail reports GetLastError, so it has to directly follow
// the failed call, before another one replaces the code.
[[noreturn]] void Fail(const char* operation, const std::string& path) {
  throw std::runtime_error(std::string("cannot ") + operation + " " + path + ": Windows error " +
                           std::to_string(::GetLastError()));
}

}  // namespace

const char kSeparator = '\\';

struct SourceFile::Handle {
  HANDLE handle;
};

SourceFile::SourceFile(const std::string& path) : path_(path) {
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA signals failure with INVALID_HANDLE_VALUE, not with null.
  if (handle == INVALID_HANDLE_VALUE) Fail("open", path);
  handle_ = std::make_unique<Handle>(Handle{handle});
}

SourceFile::~SourceFile() {
  ::CloseHandle(handle_->handle);
}

std::size_t SourceFile::ReadAt(void* buffer, std::size_t count, uint64_t offset) {
  // The handle is opened without FILE_FLAG_OVERLAPPED, so ReadFile still blocks; the structure
  // only carries the offset, split into halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // With an OVERLAPPED offset, a read at the end of the file fails with ERROR_HANDLE_EOF; that is
  // let through and got stays 0.
  if (!::ReadFile(handle_->handle, buffer, static_cast<DWORD>(count), &got, &at) &&
      ::GetLastError() != ERROR_HANDLE_EOF) {
    Fail("read", path_);
  }
  return got;
}

struct OutputFile::Handle {
  HANDLE handle;
};

OutputFile::OutputFile(const std::string& path) : path_(path) {
  // Share mode 0 keeps others from opening the file while it is written; CREATE_ALWAYS empties an
  // existing one.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("create", path);
  handle_ = std::make_unique<Handle>(Handle{handle});
}

OutputFile::~OutputFile() {
  ::CloseHandle(handle_->handle);
}

void OutputFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    // A write that takes nothing counts as a failure, as the loop would otherwise never end.
    if (!::WriteFile(handle_->handle, bytes, static_cast<DWORD>(size), &put, nullptr) || put == 0) {
      Fail("write", path_);
    }
    bytes += put;
    size -= put;
  }
}

void MakeFolder(const std::string& path) {
  if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    Fail("make the folder", path);
  }
}

}  // namespace ceiling
