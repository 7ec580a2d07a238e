// An entry written as a plain file: inflated into a temporary file beside the target, which
// replaces the target only once the entry is complete.
#pragma once

#include <memory>
#include <string>

#include "package/EntryOutput.h"
#include "platform/File.h"

// The temporary file of "Data/a.dat" is "Data/a.dat.updating". One left behind by a crash is
// replaced by the next run.
inline constexpr char kTemporarySuffix[] = ".updating";

class DiskOutput final : public EntryOutput {
 public:
  // Null when `path` cannot be written: an existing file there cannot be opened for writing, a
  // folder is in the way, or the temporary file cannot be created. Nothing is changed then.
  static std::unique_ptr<DiskOutput> Open(platform::FileSystem& fileSystem, std::string path);
  // Without a commit, removes the temporary file.
  ~DiskOutput() override;

  void Write(const void* data, std::size_t size) override;
  // Flushes and closes the temporary file, renames it over the target and flushes the folder.
  bool Commit() override;

 private:
  DiskOutput(platform::FileSystem& fileSystem, std::string path);
  void Discard();

  platform::FileSystem& fileSystem_;
  std::string path_;
  std::string temporaryPath_;
  platform::File file_;
};
