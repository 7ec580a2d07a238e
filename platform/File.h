// Files as the rest of the program sees them.
//
// `File` is a value object in the style of a classic framework file class: `Open` answers false
// and throws nothing; every later failure (read, write, seek, length) throws the one `FileError`,
// whose message names the operation, the file and the system's reason. Destroying an open `File`
// closes it. The system behind it is a `FileSystem`: the POSIX or the Win32 one in the programs,
// an in-memory or fault-injecting one in tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileFailure.h"

namespace platform {

// Open flags. The values are part of the program's contract (each caller names the exact
// combination it needs, e.g. 0x40, 0x1041, 0x1001, 0x22, 0x11), so they are spelled out here.
namespace open_flags {
inline constexpr uint32_t modeRead = 0x0000;
inline constexpr uint32_t modeWrite = 0x0001;
inline constexpr uint32_t modeReadWrite = 0x0002;
// Share modes. "compat" (0) behaves like exclusive: nobody else may open the file for writing
// while we hold it. On POSIX, exclusive and deny-write take a non-blocking exclusive flock for as
// long as the file is open; deny-none takes no lock.
inline constexpr uint32_t shareCompat = 0x0000;
inline constexpr uint32_t shareExclusive = 0x0010;
inline constexpr uint32_t shareDenyWrite = 0x0020;
inline constexpr uint32_t shareDenyRead = 0x0030;
inline constexpr uint32_t shareDenyNone = 0x0040;
inline constexpr uint32_t modeCreate = 0x1000;
inline constexpr uint32_t modeNoTruncate = 0x2000;
// With modeCreate: the open fails when anything already exists at the name, so two openers never
// both believe they made it, and a new file is never made or written through a symbolic link,
// dangling or not (O_EXCL with O_NOFOLLOW on POSIX, CREATE_NEW of the name itself on Windows).
// Not a framework value; ours.
inline constexpr uint32_t modeCreateNew = 0x10000;
// With modeWrite: the open also asks for what replacing the file by a rename needs, so that it
// fails where that rename would. On Windows that is the right to delete it, which a program
// holding the file open without sharing deletion keeps from everyone (a client that shares
// reading and writing only); its share mode then lets others delete too. On POSIX, where a rename
// replaces an open file, it asks for nothing more. Not a framework value; ours.
inline constexpr uint32_t modeReplace = 0x20000;
// An open that another program's hold refuses fails at once, instead of waiting for the program to
// let go (HeldFileRetryLimit, Windows): for a probe whose answer is whether a program runs. Not a
// framework value; ours.
inline constexpr uint32_t modeNoWait = 0x40000;

inline constexpr uint32_t accessMask = 0x0003;
inline constexpr uint32_t shareMask = 0x0070;
}  // namespace open_flags

// Paths of this many characters or more never open, on every system: bytes on POSIX, UTF-16 units
// (the system's characters) on Windows.
inline constexpr std::size_t kMaxPathChars = 260;

enum class SeekFrom { begin, current, end };

// The one error of the file layer. what() reads "cannot write Data/Patch0.qlp: No space left on
// device". It carries what a recorded FileFailure carries (platform/FileFailure.h), so that a
// caller tells the player about a thrown error and a refused open in the same words.
class FileError : public std::runtime_error {
 public:
  // Of kind other, with the English reason as the local one too.
  FileError(std::string operation, std::string path, std::string reason);
  FileError(std::string operation, std::string path, std::string reason, FailureKind kind);
  // Everything the system told; a failure of kind none is taken as kind other.
  explicit FileError(FileFailure failure);

  const std::string& operation() const { return failure_.operation; }
  const std::string& path() const { return failure_.path; }
  // The system's reason in English.
  const std::string& reason() const { return failure_.reason; }
  // The same in the user's language, as the message boxes take their text (GBK); the English one
  // where the system has no other.
  const std::string& localReason() const { return failure_.localReason; }
  FailureKind kind() const { return failure_.kind; }
  // errno, or GetLastError on Windows; 0 where no system call failed.
  int code() const { return failure_.code; }
  // The error as a recorded failure is, for callers that handle both alike.
  const FileFailure& Failure() const { return failure_; }

 private:
  FileFailure failure_;
};

// A read-only view of a range of a file, mapped into the program's memory, for as long as the
// view lives (the file's handle may be closed meanwhile). Nothing is read when it is made: the
// system reads the pages as they are touched, and may drop them again under memory pressure,
// so a mapped range costs address space, not private memory. What the view shows of bytes that
// are written while it lives is the system's affair: a range is mapped only while nobody writes
// it.
class MappedRange {
 public:
  virtual ~MappedRange() = default;
  MappedRange(const MappedRange&) = delete;
  MappedRange& operator=(const MappedRange&) = delete;

  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 protected:
  MappedRange(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

 private:
  const uint8_t* data_;
  std::size_t size_;
};

// An open file of some file system. Every operation throws FileError on failure.
class FileHandle {
 public:
  virtual ~FileHandle() = default;

  // Reads up to `count` bytes; fewer only at the end of the file.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Reads up to `count` bytes from `offset` on, as a seek there and a read would, in one call
  // where the system has one; fewer only at the end of the file, none from past it. Where the
  // position stands afterwards differs: pread leaves it where it was, ReadFile at an OVERLAPPED
  // offset (Windows) and the default (Seek, then Read) leave it after the bytes read. A caller
  // that reads at offsets counts on no position, and one that mixes both kinds of read seeks
  // before each plain Read.
  virtual std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count);
  // Writes all `count` bytes; a short write is an error.
  virtual void Write(const void* buffer, std::size_t count) = 0;
  // Returns the new position. A position before the start of the file is an error.
  virtual uint64_t Seek(int64_t offset, SeekFrom from) = 0;
  virtual uint64_t GetLength() = 0;
  // Extends with zero bytes or truncates. The position is unchanged.
  virtual void SetLength(uint64_t length) = 0;
  // Makes what was written durable (fsync / FlushFileBuffers).
  virtual void Flush() = 0;
  // A hint: starts writing [offset, offset + length) to disk now and returns without waiting, so
  // that a later Flush finds less left to write. Guarantees nothing about durability and changes
  // nothing a reader sees. Never throws: a write-back that fails is reported by the next Flush.
  // Systems without such a call do nothing, which is the default.
  virtual void StartWriteBack(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
  }
  // A view of the `size` bytes at `offset` (inside the file; the offset needs no alignment), or
  // null: when this file system does not map files, which is the default, when `size` is zero,
  // when the range reaches past the file's end now (touching such a page would end the program),
  // or when the system refuses (no address space left, a file that cannot be mapped). The caller
  // then reads the bytes instead, and finds them short. Never throws. A file cut shorter while a
  // view lives is the caller's to prevent, as any write to a mapped range is.
  virtual std::unique_ptr<MappedRange> MapForReading(uint64_t offset, std::size_t size) {
    (void)offset;
    (void)size;
    return nullptr;
  }
  // Gives this file the name `to` through this handle, replacing the file that has it, in one
  // step, as FileSystem::Rename of the file's name to `to` would (a file another program holds is
  // waited for, as there; the failure names the file as there). The handle stays open. True when
  // done; false, with the failure recorded (platform/FileFailure.h), when the system refused, the
  // file then still at its name. Nothing, which is the default, where the system renames only by
  // name or this handle may not rename its file (Windows: opened without modeReplace): the caller
  // closes the file and renames it by name. File::CloseRenamingTo does both.
  virtual std::optional<bool> RenameWhileOpen(const std::string& to) {
    (void)to;
    return std::nullopt;
  }
};

class FlushBatch;
class WritableRange;

// What a file or folder is, apart from the names that reach it: the same through every path to it
// (a link, a folder reached twice) and for as long as it exists, and different from every other
// file or folder of the system at the time. POSIX: the device and inode numbers; Windows: the
// volume's serial number and the file index. A journal records its installation folder's identity,
// so that it acts only on the folder it was written for.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t low = 0;
  uint64_t high = 0;

  bool operator==(const FileIdentity&) const = default;
};

// What a name itself holds, its last component looked at and not followed (FileSystem::KindAt).
enum class EntryKind {
  none,    // nothing has that name
  file,    // a regular file
  folder,  // a folder itself; a link to a folder is a link
  link,    // a symbolic link, also one that leads nowhere; on Windows any reparse point (a
           // symbolic link or a junction), as IsLink reads them
  other,   // something else that exists: a pipe, a device
};

// Files and folders of one system. Paths are byte strings; '\' and '/' both separate.
// A virtual added here needs its forwarder in FileSystemWrapper (platform/FileSystemWrapper.h),
// the base of every file system that wraps another.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Null when the file cannot be opened with these flags (missing, no access, locked by another
  // opener, path too long). Never throws. Only regular files open: a folder, a pipe or a device
  // fails at once, without waiting for a writer or reader at the other end. A symbolic link is
  // followed to an existing file, except by modeCreateNew. A file another program holds is
  // waited for up to HeldFileRetryLimit() (see there). Every call below that answers false, and
  // Exists when it cannot look, records why (LastFileFailure, platform/FileFailure.h).
  virtual std::unique_ptr<FileHandle> Open(const std::string& path, uint32_t flags) = 0;
  // Creates one folder; false when it could not be made (it may already exist).
  virtual bool MakeFolder(const std::string& path) = 0;
  // True when a file or folder of that name exists.
  virtual bool Exists(const std::string& path) = 0;
  // What `path` itself is: its last component is looked at, not followed (the folders before it
  // are followed as usual), so that a caller about to remove a name can tell a file or a link,
  // which goes, from a folder, which stays. Throws FileError when the system cannot look (no
  // right to search the folder above); a name that is missing, or a folder on the way that is
  // missing or no folder, is EntryKind::none.
  virtual EntryKind KindAt(const std::string& path) = 0;
  // The identity of the file or folder at `path`, links followed. Nothing when there is none or
  // the system cannot tell, which is the default.
  virtual std::optional<FileIdentity> IdentityOf(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // The absolute name the system gives the file or folder at `path`, links followed (what
  // realpath answers on POSIX, the final path of the opened folder on Windows), in the program's
  // own path spelling. Nothing when there is none or the system cannot tell, which is the
  // default.
  virtual std::optional<std::string> FullPathOf(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // The bytes this process's user may still write on the volume that holds the file or folder at
  // `path` (what statvfs's f_bavail counts on POSIX, the caller's share of GetDiskFreeSpaceEx on
  // Windows): less than the volume's whole free space where part of it is kept for the
  // administrator or the user's quota ends first. A figure of the moment, which other writers
  // change at any time. Nothing when there is no file or folder at `path` or the system cannot
  // tell, which is the default.
  virtual std::optional<uint64_t> FreeSpaceOf(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // Replaces `to` with `from` in one step where the system allows it. False on failure. Either
  // file held by another program is waited for, as by Open.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Renames the first name of each pair over its second, as Rename does, in any order and maybe
  // several at once: no two pairs may name the same file. For each pair, in the order given,
  // what its Rename recorded (LastFileFailure) when it failed, of kind none when it succeeded.
  // The default renames one pair after the other through Rename, which is also what every
  // FileSystemWrapper does (it does not forward this call), so that a wrapper sees each rename;
  // the Windows file system renames a few at once, since there each rename waits on the system.
  virtual std::vector<FileFailure> RenameFiles(
      const std::vector<std::pair<std::string, std::string>>& renames);
  // Removes a file. False on failure. A symbolic link is removed itself, never what it points to.
  // A file held by another program is waited for, as by Open.
  virtual bool RemoveFile(const std::string& path) = 0;
  // Removes an empty folder. False when there is none at `path`, it is not empty, or it cannot be
  // removed; a symbolic link to a folder is no folder here, and what it points to stays. A folder
  // held by another program is waited for, as by Open.
  virtual bool RemoveFolder(const std::string& path) = 0;
  // Makes the folder's entries durable: a file created, renamed or removed in it survives a power
  // loss once this returns (fsync of the folder on POSIX). Where flushing a file already makes its
  // name durable (Windows), there is nothing to do, which is the default. Throws FileError.
  virtual void SyncFolder(const std::string& path) { (void)path; }
  // Makes the bytes of every existing file in `paths` durable, as opening each for writing and
  // calling Flush would, but in one pass that lets the system overlap the waits: a batch of
  // small files then costs about one journal commit instead of one per file. False when a file
  // cannot be opened (missing, not a regular file, no access), as Open answers; a flush that
  // fails throws FileError naming the file. Either way the others may or may not be durable then.
  // The default opens and flushes the files one by one, through this file system.
  virtual bool FlushFiles(const std::vector<std::string>& paths);
  // Whether each call waits for an answer from outside the program's threads, which several
  // threads' calls wait for side by side: on Windows the system's file stack and the filters on it
  // (a virus scanner's hook on every open and rename), under Wine a request to the Wine server. A
  // caller making many calls of its own (an open and a commit a file) then gains by making them on
  // several threads. The default, and POSIX, answer no: calls there are cheap, and files made in
  // one folder from many threads at once wait for each other's hold of the folder.
  virtual bool CallsAreRoundTrips() { return false; }
  // A FlushBatch for files that are made one after the other and must all be durable only at the
  // end. The default collects the paths and hands them to FlushFiles at Finish; the system's file
  // system on Linux starts each file's write-back on a thread of its own as it is added.
  virtual std::unique_ptr<FlushBatch> StartFlushBatch();

  // Scratch memory of `size` bytes for the program's own use (a delta's whole result while it is
  // decoded), backed by the disk that holds `folder` where the system allows it, so that a large
  // working buffer costs the system's page cache, which it writes out and drops under pressure,
  // rather than private memory. The system's file systems make a temporary file in `folder`
  // that no other program can open and nobody sees by name (never given a name, where the file
  // system has unnamed files, else memory as the default; on Windows deleted when closed),
  // reserve all its blocks first, so that a full disk fails
  // here and never when a page is first written (which would end the program), and map it shared
  // and writable; nothing of it outlives the range, or the process where the system can promise
  // that. What the range holds at first is unspecified. Null when it cannot be had, with the
  // failure recorded (LastFileFailure, operation "make scratch space in", the folder): noSpace
  // when the disk has no room for it, noMemory when the memory or address space cannot be had.
  // Never throws. The default, for file systems with no disk of their own (the fakes), is plain
  // memory from operator new, as much private memory as asked for.
  virtual std::unique_ptr<WritableRange> MapScratch(const std::string& folder, std::size_t size);
};

// Memory the program writes and reads back, from FileSystem::MapScratch: `size` writable bytes
// at `data` for as long as the range lives. Destroying it lets go of the memory and of whatever
// backs it on the disk.
class WritableRange {
 public:
  virtual ~WritableRange() = default;
  WritableRange(const WritableRange&) = delete;
  WritableRange& operator=(const WritableRange&) = delete;

  uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 protected:
  WritableRange(uint8_t* data, std::size_t size) : data_(data), size_(size) {}

 private:
  uint8_t* data_;
  std::size_t size_;
};

// Files made one after the other that must all be durable at one moment (before an update's commit
// point): each is added once complete and closed, and Finish makes all of them durable, as one
// FlushFiles over them would. Where the system allows, the flushing starts as files are added, on a
// thread of the batch's own, so that a caller making the next file does not wait for the disk and
// Finish finds little left. Destroying an unfinished batch abandons it: it stops without waiting
// for what it started, and the files may or may not be durable.
class FlushBatch {
 public:
  virtual ~FlushBatch() = default;
  // `path` is complete and closed, and stays as it is until Finish.
  virtual void Add(const std::string& path) = 0;
  // `file`, open for writing at `path`, is complete and stays as it is until Finish: the batch
  // takes the handle, flushes the file through it instead of opening it again by name (on Windows
  // three calls fewer a file), and closes it once flushed, or when the batch goes. A flush that
  // fails is reported by Finish as Add's would be. The default closes the handle at once and
  // adds `path`, for a batch that flushes by name.
  virtual void AddOpen(std::unique_ptr<FileHandle> file, const std::string& path) {
    file.reset();
    Add(path);
  }
  // Called once, after the last Add. As FileSystem::FlushFiles over every path added: false when
  // a file could not be opened again, FileError thrown when a flush failed.
  virtual bool Finish() = 0;
};

// A FlushBatch that flushes each file on a thread of its own as it is added (through the handle it
// was given, or else opening it through `fileSystem`, as FlushFiles does, one after the other), so
// that the caller making the next file does not wait for the disk; Finish waits for the last ones.
// For a file system that takes calls from several threads at once and has no cheaper way to batch
// its flushes. Falls back to the default batch when no thread can be had.
std::unique_ptr<FlushBatch> StartFlushingBeside(FileSystem& fileSystem);

// FileSystem::RenameFiles on up to `threads` threads (the calling one among them), for a file
// system that takes calls from several threads at once. Fewer when no more threads can be had.
std::vector<FileFailure> RenameSideBySide(
    FileSystem& fileSystem, const std::vector<std::pair<std::string, std::string>>& renames,
    unsigned threads);

// The system's own file system (POSIX or Win32, chosen by the build).
FileSystem& SystemFileSystem();

// How long the system's file system waits out a file that another program holds (on Windows, a
// sharing or lock violation) before an open, a rename or a removal gives up with a failure of
// kind held: it tries again after 20 ms, then twice as long each time, at most 500 ms apart,
// until the limit has passed. A program that holds a file for a moment (a virus scanner, an
// indexer, a client that is closing) is waited out; one that keeps it open is reported after the
// limit. POSIX knows no such refusals, and nothing waits there. One setting for every thread;
// tests set it shorter, or to zero for no waiting at all.
inline constexpr std::chrono::milliseconds kDefaultHeldFileRetryLimit{5000};
void SetHeldFileRetryLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds HeldFileRetryLimit();

class File;

// Opens `path` as a new, empty file that nobody else holds, for a name the program owns (a
// temporary file, one left behind by a crash, a file about to be renamed into place): the file is
// created exclusively (modeCreateNew is added to `flags`); when that finds something at the name
// that is not a folder (an old file, a symbolic link, a pipe), it is removed, without following a
// link, and the file created exclusively once more. False, with `file` closed and the refusal
// recorded, when a folder is in the way, the name cannot be removed, something appeared at it in
// between, or the create fails for any other reason (which is never retried); nothing outside
// the name is ever touched.
bool CreateFresh(File& file, const std::string& path, uint32_t flags);

class File {
 public:
  explicit File(FileSystem& fileSystem = SystemFileSystem()) : fileSystem_(&fileSystem) {}
  ~File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&&) = default;
  File& operator=(File&&) = default;

  // Closes any file already open, then opens `path`. False on failure; never throws.
  bool Open(const std::string& path, uint32_t flags);
  void Close() { handle_.reset(); }
  // The open file's handle, for a caller that hands the file on (FlushBatch::AddOpen); the File is
  // closed then. Null when no file is open.
  std::unique_ptr<FileHandle> TakeHandle() { return std::move(handle_); }
  bool IsOpen() const { return handle_ != nullptr; }
  const std::string& GetPath() const { return path_; }
  FileSystem& GetFileSystem() const { return *fileSystem_; }

  // These throw FileError, also when no file is open. Those that change nothing in the file
  // (Read, ReadAt, Seek, GetLength, and MapForReading below) are const, so that a `const File&`
  // lets its holder read and nothing more: no write, length, flush or close. They still move the
  // position, which every holder of the file shares.
  std::size_t Read(void* buffer, std::size_t count) const;
  // See FileHandle::ReadAt.
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count) const;
  void Write(const void* buffer, std::size_t count);
  uint64_t Seek(int64_t offset, SeekFrom from) const;
  uint64_t GetLength() const;
  void SetLength(uint64_t length);
  void Flush();
  // See FileHandle::StartWriteBack. Does nothing when no file is open; never throws.
  void StartWriteBack(uint64_t offset, uint64_t length);
  // See FileHandle::MapForReading. Null also when no file is open; never throws.
  std::unique_ptr<MappedRange> MapForReading(uint64_t offset, std::size_t size) const;
  // Closes the file and gives it the name `to`, replacing the file there, as
  // FileSystem::Rename(GetPath(), to) would: through the open handle where it can
  // (FileHandle::RenameWhileOpen: on Windows one call instead of the close and the rename's four,
  // for a file opened with modeReplace), else by name once closed. The file is closed either way;
  // false, with the failure recorded and the file still at its name, when the rename failed or
  // no file was open. Never throws.
  bool CloseRenamingTo(const std::string& to);

 private:
  FileHandle& Handle(const char* operation) const;

  FileSystem* fileSystem_;
  std::unique_ptr<FileHandle> handle_;
  std::string path_;
};

}  // namespace platform
