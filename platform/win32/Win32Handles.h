// RAII owners for the system handles the Win32 layer opens, so that every path out of a function
// (an exception included) closes them.
#pragma once

#include <windows.h>

#include <utility>

namespace platform::win32 {

// A kernel handle (file, process, thread); INVALID_HANDLE_VALUE and null both mean "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// An open registry key.
class UniqueRegKey {
 public:
  UniqueRegKey() = default;
  ~UniqueRegKey() {
    if (key_) ::RegCloseKey(key_);
  }
  UniqueRegKey(const UniqueRegKey&) = delete;
  UniqueRegKey& operator=(const UniqueRegKey&) = delete;

  HKEY get() const { return key_; }
  // For the functions that open a key into a pointer; the key held before must be none.
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace platform::win32
