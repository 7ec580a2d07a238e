// Why a call of the file system failed, for the caller who must tell the player and the log.
//
// FileSystem's calls that answer with a bare false or null (Open, MakeFolder, Rename, RemoveFile,
// RemoveFolder, FlushFiles and a flush batch's Finish, MapScratch, and Exists where it cannot look
// for another reason than absence) leave, on the calling thread, the failure they met: the
// operation, the path and the system's own reason. The caller reads it right after the call
// (LastFileFailure); the next failing call replaces it. A call that succeeds leaves it as it was,
// so it tells about the last refusal only when read right after one. KindAt and the calls of open
// files throw FileError, which carries the same parts (FileError::Failure); KindAt records its
// failure too.
//
// The operations: "open", "create" (an open that may create the file), "make the folder",
// "rename" (the path is the file renamed, or the name it was to take when that one is held by
// another program), "remove", "remove the folder", "look at", "make scratch space in" (the path
// is the folder; FileSystem::MapScratch).
#pragma once

#include <string>
#include <utility>

namespace platform {

// What kind of refusal the system gave, for choosing the words the player sees.
enum class FailureKind {
  none,          // no failure recorded
  notFound,      // the file or a folder on its way does not exist
  accessDenied,  // the system refuses: no right to it, or the file is read-only
  held,          // another program holds the file (Windows: a sharing or lock violation)
  noSpace,       // the disk is full
  pathTooLong,   // the path passes what the system can spell
  noMemory,      // the system has no memory or address space left for it
  exists,        // something already has the name an exclusive create or a new folder asked for
  other,         // anything else
};

struct FileFailure {
  std::string operation;  // "open", "create", "rename", "remove", "make the folder", ...
  std::string path;
  // The system's reason in English ("Permission denied"), for the log and for support.
  std::string reason;
  // The same in the user's own language, as the message boxes take their text (GBK); the English
  // reason where the system has no other.
  std::string localReason;
  FailureKind kind = FailureKind::none;
  int code = 0;  // errno, or GetLastError on Windows

  // "cannot open Data/Patch0.qlp: Permission denied"; empty when nothing failed.
  std::string Describe() const;
};

// The failure a POSIX call that set errno to `error` met: strerror's English reason, and the kind
// that errno names (ENOENT, ENOTDIR: notFound; EACCES, EPERM, EROFS: accessDenied; ENOSPC,
// EDQUOT: noSpace; ENAMETOOLONG: pathTooLong; ETXTBSY, EBUSY: held; ENOMEM: noMemory; EEXIST:
// exists; else other). The fakes of platform/testing/ give the reasons POSIX would through it.
FileFailure ErrnoFailure(std::string operation, std::string path, int error);

// The reason of an open that found something other than a regular file at the name (a pipe, a
// device), which the system itself opens and the file layer refuses.
inline constexpr const char* kNotARegularFile = "not a regular file";
// The same for the player's box (GBK): 不是普通文件.
inline constexpr const char* kNotARegularFileLocal =
    "\xB2\xBB\xCA\xC7\xC6\xD5\xCD\xA8\xCE\xC4\xBC\xFE";
// The refusal of `operation` on `path` that found something else than a regular file there (a
// pipe, a device), as every file system records it.
inline FileFailure NotARegularFileFailure(std::string operation, std::string path, int code = 0) {
  return FileFailure{std::move(operation),  std::move(path),    kNotARegularFile,
                     kNotARegularFileLocal, FailureKind::other, code};
}

// The failure the calling thread last recorded (kind none when none was).
const FileFailure& LastFileFailure();
// Records `failure` as the calling thread's last one. The file systems call this; a test fake
// that fails a call records what the system would have said.
void SetLastFileFailure(FileFailure failure);
// Forgets the calling thread's last failure.
void ClearLastFileFailure();

}  // namespace platform
