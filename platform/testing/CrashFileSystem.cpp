/*
 * Plays a process death or a power loss at a chosen point in a run of file changes, and a disk
 * that fills up. Changes reach the base file system at once, while the loss modes keep beside them
 * what a power loss would take back: unflushed_ holds undo records per file, unsyncedNames_ the
 * changes of folder entries. A flush or a folder sync takes records out, and Changed() counts a
 * call and crashes at the chosen one. The crash then runs both journals backwards, data before
 * names. After a death by exception, that waits for Settle, which needs the handles closed first.
 */
#include "platform/testing/CrashFileSystem.h"

#include "platform/FileFailure.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

namespace testing_support {

using platform::FileHandle;
using platform::SeekFrom;
using namespace platform::open_flags;

namespace {

// The one spelling of a name that SyncFolder and the folder of a changed name are compared in:
// '/' between folders, no separator doubled or at the end, "." for the working folder.
std::string NameKey(const std::string& path) {
  std::string key;
  // For example, "a\b//c/" becomes "a/b/c" and "//x" becomes "/x". "." and ".." inside a path are
  // kept as they stand.
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c != '/' || key.empty() || key.back() != '/') key += c;
  }
  // The size check keeps the root "/" from being stripped to nothing.
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key.empty() ? "." : key;
}

// What a call of a file system that has died records: nothing reaches the disk any more, as after
// the process's death; the code under test only unwinds.
bool RefuseDead(const char* operation, const std::string& path) {
  // The result is false in every case, so that a bool method can refuse and return in one
  // statement.
  platform::SetLastFileFailure(
      {operation, path, "the file system has died", {}, platform::FailureKind::other, 0});
  return false;
}

// The folder that holds the name `path`, as NameKey spells it.
std::string FolderKey(const std::string& path) {
  const std::string key = NameKey(path);
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return ".";
  // "a/b" gives "a" and a bare "a" gives "."; for "/a" the cut would leave an empty string, so the
  // root is named outright.
  return slash == 0 ? "/" : key.substr(0, slash);
}

// A handle that journals before it changes: each changing call checks for death, records how to
// undo itself in a loss mode, passes the change on (a flush only drops records) and then counts
// it. It refers to its file system, which must outlive it.
class CrashHandle final : public FileHandle {
 public:
  CrashHandle(CrashFileSystem& fs, std::unique_ptr<FileHandle> base, std::string path, bool canRead)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)), canRead_(canRead) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    fs_.ThrowIfDead();
    // The base handle may be open for reading although the caller asked for writing only; failing
    // with EBADF keeps that hidden from the code under test.
    if (!canRead_) throw platform::FileError(platform::ErrnoFailure("read", path_, EBADF));
    return base_->Read(buffer, count);
  }
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t count) override {
    fs_.ThrowIfDead();
    if (!canRead_) throw platform::FileError(platform::ErrnoFailure("read", path_, EBADF));
    return base_->ReadAt(offset, buffer, count);
  }
  void Write(const void* buffer, std::size_t count) override {
    fs_.ThrowIfDead();
    if (fs_.loss() != CrashFileSystem::Loss::none) {
      // Writing 5 bytes at 8 in a file of 10 saves the 2 bytes overwritten and the length 10. A
      // write at or past the end saves no bytes, as undoing it only has to cut the file back.
      const uint64_t at = base_->Seek(0, SeekFrom::current);
      const uint64_t length = base_->GetLength();
      std::vector<uint8_t> before;
      if (at < length) {
        before.resize(static_cast<std::size_t>(std::min<uint64_t>(count, length - at)));
        base_->Read(before.data(), before.size());
        // Reading the old bytes moved the position, and the write must still land at `at`.
        base_->Seek(static_cast<int64_t>(at), SeekFrom::begin);
      }
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      fs_.Remember(path_, {at, std::move(before), length, {bytes, bytes + count}});
    }
    base_->Write(buffer, count);
    // Counted last, so the fatal call has already changed the file when the crash comes; in
    // throwKilled mode Killed leaves from here.
    fs_.Changed();
  }
  uint64_t Seek(int64_t offset, SeekFrom from) override {
    fs_.ThrowIfDead();
    return base_->Seek(offset, from);
  }
  uint64_t GetLength() override {
    fs_.ThrowIfDead();
    return base_->GetLength();
  }
  void SetLength(uint64_t length) override {
    fs_.ThrowIfDead();
    if (fs_.loss() != CrashFileSystem::Loss::none) {
      const uint64_t at = base_->Seek(0, SeekFrom::current);
      const uint64_t old = base_->GetLength();
      std::vector<uint8_t> tail;
      // Cutting 10 bytes to 4 saves the 6 lost ones at offset 4; growing 4 to 10 saves none, and
      // the old length alone undoes it.
      if (length < old) {
        tail.resize(static_cast<std::size_t>(old - length));
        base_->Seek(static_cast<int64_t>(length), SeekFrom::begin);
        base_->Read(tail.data(), tail.size());
        base_->Seek(static_cast<int64_t>(at), SeekFrom::begin);
      }
      fs_.Remember(path_, {std::min(length, old), std::move(tail), old, {}});
    }
    base_->SetLength(length);
    fs_.Changed();
  }
  void Flush() override {
    fs_.ThrowIfDead();
    // Drops the records of all handles opened under this path, since the journal goes by path and
    // not by handle.
    fs_.Forget(path_);
    fs_.Changed();
  }
  // Reads only: no crash point, and a view made before a crash shows what the file holds.
  std::unique_ptr<platform::MappedRange> MapForReading(uint64_t offset, std::size_t size) override {
    if (!canRead_) return nullptr;
    return base_->MapForReading(offset, size);
  }

 private:
  CrashFileSystem& fs_;
  std::unique_ptr<FileHandle> base_;
  std::string path_;
  bool canRead_;
};

// Lets a call fail only if it would end past the present length of the file. The check comes
// before the base is touched, so a refused call writes nothing.
class FullDiskHandle final : public platform::FileHandleWrapper {
 public:
  FullDiskHandle(FullDiskFileSystem& fs, std::unique_ptr<FileHandle> base, std::string path)
      : FileHandleWrapper(std::move(base)), fs_(fs), path_(std::move(path)) {}

  void Write(const void* buffer, std::size_t count) override {
    const uint64_t at = base().Seek(0, SeekFrom::current);
    // NoSpaceFor counts when it is called, so it must stay behind the length test. In a file of
    // 10, 4 bytes written at 6 do not count, 5 do.
    if (at + count > base().GetLength() && fs_.NoSpaceFor()) NoSpace("write");
    base().Write(buffer, count);
  }
  void SetLength(uint64_t length) override {
    if (length > base().GetLength() && fs_.NoSpaceFor()) NoSpace("set the length of");
    base().SetLength(length);
  }

 private:
  [[noreturn]] void NoSpace(const char* operation) {
    throw platform::FileError(platform::ErrnoFailure(operation, path_, ENOSPC));
  }

  FullDiskFileSystem& fs_;
  std::string path_;
};

}  // namespace

std::unique_ptr<FileHandle> CrashFileSystem::Open(const std::string& path, uint32_t flags) {
  if (dead_) {
    RefuseDead((flags & modeCreate) ? "create" : "open", path);
    return nullptr;
  }
  const bool truncates = (flags & modeCreate) && !(flags & modeNoTruncate);
  // Asked before the base opens the file, because a creating open would make the name exist.
  // Opening is never counted as a change, even when it creates or truncates.
  const bool exists = loss_ != Loss::none && base().Exists(path);
  if (truncates && exists) {
    if (auto old = base().Open(path, modeRead | shareDenyNone)) {
      std::vector<uint8_t> bytes(static_cast<std::size_t>(old->GetLength()));
      old->Read(bytes.data(), bytes.size());
      const uint64_t length = bytes.size();
      // Truncation is journaled as one undo that holds the whole old file; its `written` stays
      // empty, so there is nothing of it to land as a newest write.
      Remember(path, {0, std::move(bytes), length, {}});
    }
  }
  // Undoing a write needs the bytes it overwrote: a file opened for writing only is opened for
  // reading too, and its handle still refuses to read for the caller.
  const bool writeOnly = (flags & accessMask) == modeWrite;
  const uint32_t baseFlags =
      loss_ != Loss::none && writeOnly ? (flags & ~accessMask) | modeReadWrite : flags;
  auto handle = base().Open(path, baseFlags);
  if (!handle) return nullptr;
  if (loss_ != Loss::none && (flags & modeCreate) && !exists) {
    Unsynced({NameChange::Kind::madeFile, path, {}, std::nullopt, {FolderKey(path)}});
    Named(path);
  }
  return std::make_unique<CrashHandle>(*this, std::move(handle), path, !writeOnly);
}

bool CrashFileSystem::MakeFolder(const std::string& path) {
  if (dead_) return RefuseDead("make the folder", path);
  const bool made = base().MakeFolder(path);
  if (made && loss_ != Loss::none) {
    Unsynced({NameChange::Kind::madeFolder, path, {}, std::nullopt, {FolderKey(path)}});
    Named(path);
  }
  // A refused call counts too. The count follows the journal entry, so that a crash right here
  // finds this change among those to undo.
  Changed();
  return made;
}

bool CrashFileSystem::Rename(const std::string& from, const std::string& to) {
  if (dead_) return RefuseDead("rename", from);
  std::optional<std::vector<uint8_t>> replaced;
  // Must be read before the rename, which takes the target's old file away, and before its undo
  // records are erased below.
  if (loss_ != Loss::none) replaced = DurableBytes(to);
  const bool renamed = base().Rename(from, to);
  if (renamed) {
    // The file's unflushed writes travel with it; the file it replaced is gone.
    unflushed_.erase(to);
    // The entry for `to` had to go first: inserting a node whose key is already there would leave
    // the old one in place.
    if (auto moved = unflushed_.extract(from)) {
      moved.key() = to;
      unflushed_.insert(std::move(moved));
    }
    if (loss_ != Loss::none) {
      // Within one folder the set holds a single key and one sync is enough; between two folders
      // the rename stays undoable until both are synced.
      Unsynced({NameChange::Kind::renamed,
                to,
                from,
                std::move(replaced),
                {FolderKey(from), FolderKey(to)}});
      Unnamed(from);
      Named(to);
    }
  }
  Changed();
  return renamed;
}

bool CrashFileSystem::RemoveFile(const std::string& path) {
  if (dead_) return RefuseDead("remove", path);
  std::optional<std::vector<uint8_t>> removedBytes;
  if (loss_ != Loss::none) removedBytes = DurableBytes(path);
  const bool removed = base().RemoveFile(path);
  if (removed) {
    // Records left here would be applied to a later file of the same name.
    unflushed_.erase(path);
    if (loss_ != Loss::none) {
      Unsynced(
          {NameChange::Kind::removedFile, path, {}, std::move(removedBytes), {FolderKey(path)}});
      Unnamed(path);
    }
  }
  Changed();
  return removed;
}

std::unique_ptr<platform::WritableRange> CrashFileSystem::MapScratch(const std::string& folder,
                                                                     std::size_t size) {
  if (dead_) {
    RefuseDead("make scratch space in", folder);
    return nullptr;
  }
  return base().MapScratch(folder, size);
}

bool CrashFileSystem::RemoveFolder(const std::string& path) {
  if (dead_) return RefuseDead("remove the folder", path);
  const bool removed = base().RemoveFolder(path);
  if (removed && loss_ != Loss::none) {
    Unsynced({NameChange::Kind::removedFolder, path, {}, std::nullopt, {FolderKey(path)}});
    Unnamed(path);
  }
  Changed();
  return removed;
}

void CrashFileSystem::SyncFolder(const std::string& path) {
  ThrowIfDead();
  const std::string folder = NameKey(path);
  // A rename from a/x to b/y waits for {a, b}: a sync of "a" leaves {b}, and a crash still undoes
  // it. A change whose set is empty has become durable and leaves the journal.
  for (NameChange& change : unsyncedNames_)
    change.unsynced.erase(folder);
  unsyncedNames_.erase(
      std::remove_if(unsyncedNames_.begin(), unsyncedNames_.end(),
                     [](const NameChange& change) { return change.unsynced.empty(); }),
      unsyncedNames_.end());
  Changed();
}

void CrashFileSystem::Remember(const std::string& path, Undo undo) {
  // Kept oldest first; LoseWrites depends on that order and on a list never being empty once it
  // exists.
  unflushed_[path].push_back(std::move(undo));
}

void CrashFileSystem::Changed() {
  // With killAfter_ 3 the third change is completed and then the crash comes. The count is at
  // least 1 when compared, so 0 never matches.
  if (++changes_ == killAfter_) Crash();
}

void CrashFileSystem::Unsynced(NameChange change) {
  unsyncedNames_.push_back(std::move(change));
}

void CrashFileSystem::Named(const std::string& path) {
  // The key is for comparing, the value keeps the caller's spelling for calls to the base.
  names_[NameKey(path)] = path;
}

void CrashFileSystem::Unnamed(const std::string& path) {
  names_.erase(NameKey(path));
}

void CrashFileSystem::LoseWrites(std::vector<uint8_t>& bytes,
                                 const std::vector<Undo>& undos) const {
  // A piece that starts past the end fills the gap before it with zeros.
  auto put = [&bytes](uint64_t offset, const std::vector<uint8_t>& piece) {
    const std::size_t at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + piece.size()) bytes.resize(at + piece.size());
    std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // Take "abcd", write "XY" at 3 and then "Z" at 0, giving "ZbcXY". Backwards, "a" returns at 0,
  // then "d" at 3, and the cut to 4 gives "abcd". If the newest write lands, the result is "Zbcd".
  for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo) {
    put(undo->offset, undo->bytes);
    bytes.resize(static_cast<std::size_t>(undo->lengthBefore));
  }
  const Undo& newest = undos.back();
  if (loss_ == Loss::allButTheNewest && !newest.written.empty()) put(newest.offset, newest.written);
}

// Works on a copy in memory and leaves the file itself alone. A file that was made but never
// flushed gives an empty vector, which is not the same as nullopt for no file.
std::optional<std::vector<uint8_t>> CrashFileSystem::DurableBytes(const std::string& path) {
  auto file = base().Open(path, modeRead | shareDenyNone);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(file->GetLength()));
  file->Read(bytes.data(), bytes.size());
  const auto undos = unflushed_.find(path);
  if (undos != unflushed_.end()) LoseWrites(bytes, undos->second);
  return bytes;
}

void CrashFileSystem::UndoLostWrites() {
  for (auto& [path, undos] : unflushed_) {
    auto file = base().Open(path, modeReadWrite | shareDenyNone);
    if (!file) continue;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(file->GetLength()));
    file->Read(bytes.data(), bytes.size());
    LoseWrites(bytes, undos);
    file->Seek(0, SeekFrom::begin);
    file->Write(bytes.data(), bytes.size());
    // The durable content may be shorter than the file, and the write alone would leave the old
    // tail behind it.
    file->SetLength(bytes.size());
  }
  // With both journals cleared after use, playing the losses a second time does nothing.
  unflushed_.clear();
}

void CrashFileSystem::UndoLostNames() {
  auto putBack = [this](const std::string& path, const std::vector<uint8_t>& bytes) {
    if (auto file = base().Open(path, modeCreate | modeWrite | shareDenyNone)) {
      file->Write(bytes.data(), bytes.size());
      Named(path);
    }
  };
  // Newest first, so each step finds the names as its change left them. If a.tmp was made and
  // renamed to a, then a goes back to a.tmp, any old a returns, and a.tmp is removed last.
  for (auto change = unsyncedNames_.rbegin(); change != unsyncedNames_.rend(); ++change) {
    switch (change->kind) {
      case NameChange::Kind::madeFile:
        base().RemoveFile(change->path);
        Unnamed(change->path);
        break;
      case NameChange::Kind::madeFolder: {
        // Everything below it was made here after it; the deepest names go first.
        const std::string below = NameKey(change->path) + "/";
        std::vector<std::string> inside;
        for (const auto& [key, path] : names_) {
          if (key.compare(0, below.size(), below) == 0) inside.push_back(key);
        }
        // A name's key is longer than that of the folder holding it, so sorting by length empties
        // folders before they are removed.
        std::sort(inside.begin(), inside.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& key : inside) {
          const std::string& path = names_.at(key);
          // names_ does not tell files from folders, so removal as a file is tried first. `path`
          // refers into names_ and must not be used after the erase.
          if (!base().RemoveFile(path)) base().RemoveFolder(path);
          names_.erase(key);
        }
        base().RemoveFolder(change->path);
        Unnamed(change->path);
        break;
      }
      case NameChange::Kind::renamed:
        if (base().Rename(change->path, change->from)) {
          Unnamed(change->path);
          Named(change->from);
        }
        // Only after the rename back has freed the name; put back earlier, the old file would
        // itself be moved to `from`.
        if (change->replaced) putBack(change->path, *change->replaced);
        break;
      case NameChange::Kind::removedFile:
        if (change->replaced) putBack(change->path, *change->replaced);
        break;
      case NameChange::Kind::removedFolder:
        // Comes back empty; files removed from it earlier are older in the journal and so are put
        // back after it.
        if (base().MakeFolder(change->path)) Named(change->path);
        break;
    }
  }
  unsyncedNames_.clear();
}

void CrashFileSystem::PlayLosses() {
  if (loss_ == Loss::none) return;
  // The data first, by the names the files have now; then the names.
  UndoLostWrites();
  UndoLostNames();
}

void CrashFileSystem::Crash() {
  if (ending_ == Ending::throwKilled) {
    // The losses are played once the code under test has let go of its files (see Settle).
    dead_ = true;
    throw Killed{};
  }
  // Played now, with the handles of the code under test still open, because nothing runs after the
  // kill.
  PlayLosses();
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  std::_Exit(137);  // where there is no SIGKILL: as abrupt, no cleanup of any kind
}

void CrashFileSystem::Settle() {
  // Does nothing while the file system is alive.
  if (dead_) PlayLosses();
}

RunEnd RunUntilKilled(CrashFileSystem& files, const std::function<int()>& body) {
  try {
    return {false, body()};
  } catch (const Killed&) {
    // Unwinding has destroyed the body's locals by now, and with them the handles they owned; a
    // handle kept outside the body would still be open here. Other exceptions pass through to the
    // caller.
    files.Settle();
    return {true, -1};
  }
}

std::unique_ptr<FileHandle> FullDiskFileSystem::Open(const std::string& path, uint32_t flags) {
  auto handle = base().Open(path, flags);
  if (!handle) return nullptr;
  return std::make_unique<FullDiskHandle>(*this, std::move(handle), path);
}

bool FullDiskFileSystem::NoSpaceFor() {
  // With fullAt_ 3, two growing calls pass and the third fails, as do all later ones, because
  // refused calls are counted too.
  return ++growths_ >= fullAt_;
}

std::unique_ptr<platform::WritableRange> FullDiskFileSystem::MapScratch(const std::string& folder,
                                                                        std::size_t size) {
  if (NoSpaceFor()) {
    // Reports by a null result and the recorded failure, where the handles throw.
    platform::SetLastFileFailure(platform::ErrnoFailure("make scratch space in", folder, ENOSPC));
    return nullptr;
  }
  return base().MapScratch(folder, size);
}

std::optional<uint64_t> FullDiskFileSystem::FreeSpaceOf(const std::string& path) {
  // Looks one call ahead without counting: with fullAt_ 3 and two growths, 0 is told although
  // Full() is still false.
  if (growths_ + 1 >= fullAt_) {
    if (!base().Exists(path)) return std::nullopt;
    return 0;
  }
  return base().FreeSpaceOf(path);
}

}  // namespace testing_support
