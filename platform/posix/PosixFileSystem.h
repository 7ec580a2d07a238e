// The system's file system on POSIX, as far as tests and benchmarks look past the FileSystem
// interface: how the flush of many files (FlushFiles, the flush batch) makes them durable depends
// on what the file system under them promises for syncfs.
#pragma once

#include <unistd.h>

#include <functional>
#include <memory>

#include "platform/File.h"

namespace platform {

// Whether one syncfs on a file system of this type (statfs's f_type) makes the bytes written to
// its files durable, so that many files may be flushed by writing each out and one syncfs instead
// of an fsync each. True only for the local file systems known to commit everything on syncfs:
// ext2/3/4, XFS, Btrfs, and tmpfs (nothing of it outlives a power loss, so nothing to sync). False
// for every other type: FUSE (ntfs-3g, exFAT drivers, encrypted folders), where the kernel
// answers syncfs with success and the driver syncs nothing; network file systems, whose syncfs
// does not commit on the server; and whatever is not known.
bool SyncfsCommitsFiles(long fileSystemType);

// The system's answers and calls that the flush of many files depends on, replaceable by a test
// (to choose the answer and see each fsync, or to make one fail) or a benchmark (to time either
// way on one disk). The defaults are the system's own.
struct FlushCalls {
  std::function<bool(long fileSystemType)> syncfsCommitsFiles = SyncfsCommitsFiles;
  // fsync of one file, flushed where syncfs is not trusted; answers as ::fsync does.
  std::function<int(int fd)> fsync = ::fsync;
};

// A file system like SystemFileSystem(), whose flush of many files goes through `calls`. The flush
// batches it starts use them too, so it must outlive its batches.
std::unique_ptr<FileSystem> MakePosixFileSystem(FlushCalls calls);

}  // namespace platform
