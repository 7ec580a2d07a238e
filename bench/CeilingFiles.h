// The few file calls the ceiling program makes, straight on the system's own interface (POSIX or
// Win32) with nothing of the patcher's file layer in between: what is left when every check,
// temporary name and rename is taken away. Each failure throws std::runtime_error naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ceiling {

// The system's path separator, for the paths this program builds.
extern const char kSeparator;

// A file opened for reading at any offset.
class SourceFile {
 public:
  explicit SourceFile(const std::string& path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Up to `count` bytes from `offset`, in one call; 0 at the end of the file.
  std::size_t ReadAt(void* buffer, std::size_t count, uint64_t offset);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string path_;
};

// A new file, or an existing one emptied, written from its start and closed by the destructor.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, std::size_t size);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string path_;
};

// Makes the folder `path` (one level); an existing folder is no error.
void MakeFolder(const std::string& path);

}  // namespace ceiling
