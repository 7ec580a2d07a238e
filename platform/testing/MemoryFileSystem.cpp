/*
 * Keeps a tree of folders and files in memory, as a map from normalized absolute path to Node, and
 * refuses calls with POSIX errno values. A file's bytes sit in a FileData shared by its node and
 * its open handles, so a rename or removal changes only the map while an open handle goes on with
 * the same bytes. The file system and its handles share one State and lock its mutex for their
 * work; Find, IsFolder and Below take no lock and expect it held. Further methods let tests build
 * and inspect the tree directly, throwing runtime_error where they cannot.
 */
#include "platform/testing/MemoryFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/FileFailure.h"
#include "platform/FolderPath.h"

namespace testing_support {

using platform::FileError;
using platform::FileHandle;
using platform::SeekFrom;
using namespace platform::open_flags;

namespace {

// A memory file has no sparse tail: a test that sets a length beyond this gets the error a disk
// without room gives, instead of the process running out of memory.
constexpr uint64_t kLargestFile = uint64_t{1} << 30;

// Records the refusal POSIX would give (errno `error`); false, for the caller to return.
bool Refuse(const char* operation, const std::string& path, int error) {
  platform::SetLastFileFailure(platform::ErrnoFailure(operation, path, error));
  return false;
}

// Owned jointly by the node and the open handles, so the bytes outlive the node when the file is
// removed or replaced while open.
struct FileData {
  std::vector<uint8_t> bytes;
  bool locked = false;  // held by an opener of any share mode but deny-none
};

// A leading backslash counts as the root too, as Normalize treats both separators alike.
bool IsAbsolute(const std::string& path) {
  return !path.empty() && (path[0] == '/' || path[0] == '\\');
}

// "/a\b/./c//d" -> "/a/b/c/d", "/x/../y" -> "/y", "/.." -> "/". For absolute paths only.
std::string Normalize(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  // Ends one part of the path: ".." drops the part before it, or nothing at the root; empty parts
  // and "." vanish, which also swallows leading and doubled separators.
  auto take = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  std::size_t start = 0;
  for (std::size_t separator : platform::SeparatorPositions(path)) {
    part = path.substr(start, separator - start);
    take();
    start = separator + 1;
  }
  // The text after the last separator has no separator to end it, so it is taken here; for "/a/"
  // it is empty and the key is "/a". A key thus never ends in a slash unless it is the root.
  part = path.substr(start);
  take();
  std::string key;
  for (const std::string& p : parts)
    key += "/" + p;
  return key.empty() ? "/" : key;
}

bool IsRoot(const std::string& key) {
  return key == "/";
}

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so a walk upward has to stop
// at IsRoot or it would never end.
std::string ParentOf(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : key.substr(0, slash);
}

// What the keys of everything below the folder `key` start with.
std::string ChildPrefix(const std::string& key) {
  return IsRoot(key) ? key : key + "/";
}

// Every node made gets a number of its own, kept when it is renamed: its identity.
uint64_t NextNodeId() {
  // Atomic because each file system has its own mutex while this counter serves all of them.
  static std::atomic<uint64_t> next{1};
  return next++;
}

}  // namespace

struct MemoryFileSystem::Node {
  enum class Kind { folder, file, other };
  // A default Node is a complete folder. Code that makes a file must set both `kind` and `data`,
  // as a file node without data would be dereferenced by Open.
  Kind kind = Kind::folder;
  std::shared_ptr<FileData> data;  // files only
  // Runs for each Node made from defaults, also one that the map's operator[] inserts. Copying or
  // moving a Node carries the number along, which is how Rename keeps the identity.
  uint64_t id = NextNodeId();
};

struct MemoryFileSystem::State {
  std::mutex mutex;
  std::map<std::string, Node> nodes;
  std::string workingFolder = "/";
  std::optional<uint64_t> freeSpace;

  // The key of `path`: relative paths start in the working folder.
  std::string Key(const std::string& path) const {
    return Normalize(IsAbsolute(path) ? path : workingFolder + "/" + path);
  }

  // The pointer stays good while other keys are added or erased, as std::map keeps its elements in
  // place, but not past the erasure of this key.
  Node* Find(const std::string& key) {
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : &it->second;
  }
  bool IsFolder(const std::string& key) {
    const Node* node = Find(key);
    return node && node->kind == Node::Kind::folder;
  }
  // Keys of the nodes strictly below the folder `key`.
  std::vector<std::string> Below(const std::string& key) {
    std::vector<std::string> keys;
    const std::string prefix = ChildPrefix(key);
    // Starting at the prefix with its slash matters: '-' sorts before '/', so "/a-b" lies between
    // "/a" and "/a/c" and would break a scan begun at "/a". From "/a/" on, the children are
    // contiguous and the first mismatch ends them.
    for (auto it = nodes.lower_bound(prefix); it != nodes.end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      // Only for the root is the prefix the key itself, so only there does the scan meet the
      // folder it started from.
      if (it->first != key) keys.push_back(it->first);
    }
    return keys;
  }
};

namespace {

class MemoryFile final : public FileHandle {
 public:
  MemoryFile(std::shared_ptr<MemoryFileSystem::State> state, std::shared_ptr<FileData> data,
             std::string path, bool canRead, bool canWrite, bool locked)
      : state_(std::move(state)),
        data_(std::move(data)),
        path_(std::move(path)),
        canRead_(canRead),
        canWrite_(canWrite),
        locked_(locked) {}
  // Only the handle that took the lock releases it. This locks the state's mutex, so a locked file
  // must not be destroyed by a thread that already holds it.
  ~MemoryFile() override {
    if (!locked_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    data_->locked = false;
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!canRead_) throw FileError(platform::ErrnoFailure("read", path_, EBADF));
    const auto& bytes = data_->bytes;
    // A position past the end is legal after Seek or a shortening SetLength through any handle;
    // reading there gives 0, and the test also keeps the subtraction below from wrapping.
    if (position_ >= bytes.size() || count == 0) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<uint64_t>(count, bytes.size() - position_));
    std::memcpy(buffer, bytes.data() + position_, n);
    position_ += n;
    return n;
  }

  void Write(const void* buffer, std::size_t count) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!canWrite_) throw FileError(platform::ErrnoFailure("write", path_, EBADF));
    if (count == 0) return;
    if (position_ + count > kLargestFile) {
      throw FileError(platform::ErrnoFailure("write", path_, EFBIG));
    }
    auto& bytes = data_->bytes;
    // Writing past the end fills the gap with zeros: a 10-byte file written with 5 bytes at
    // position 20 becomes 25 bytes long, with bytes 10 to 19 zero. A write inside the file leaves
    // its length alone.
    if (bytes.size() < position_ + count) bytes.resize(static_cast<std::size_t>(position_ + count));
    std::memcpy(bytes.data() + position_, buffer, count);
    position_ += count;
  }

  uint64_t Seek(int64_t offset, SeekFrom from) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const int64_t base = from == SeekFrom::begin     ? 0
                         : from == SeekFrom::current ? static_cast<int64_t>(position_)
                                                     : static_cast<int64_t>(data_->bytes.size());
    // Refuses a target before the start without moving the position: from position 10, an offset
    // of -10 gives 0 and -11 throws. There is no check against the length, so seeking past the end
    // is allowed.
    if (offset < -base) throw FileError(platform::ErrnoFailure("seek in", path_, EINVAL));
    position_ = static_cast<uint64_t>(base + offset);
    return position_;
  }

  uint64_t GetLength() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return data_->bytes.size();
  }

  void SetLength(uint64_t length) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!canWrite_) throw FileError(platform::ErrnoFailure("set the length of", path_, EINVAL));
    if (length > kLargestFile) {
      throw FileError(platform::ErrnoFailure("set the length of", path_, EFBIG));
    }
    // Growing adds zero bytes. The position is not moved, even if it now lies past the end.
    data_->bytes.resize(static_cast<std::size_t>(length));
  }

  // Writes go straight into the shared bytes, so there is nothing left to push out.
  void Flush() override {}

 private:
  // Keeps the mutex and the tree alive even if the MemoryFileSystem is destroyed while the file is
  // open.
  std::shared_ptr<MemoryFileSystem::State> state_;
  std::shared_ptr<FileData> data_;
  std::string path_;
  uint64_t position_ = 0;
  bool canRead_;
  bool canWrite_;
  bool locked_;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem() : state_(std::make_shared<State>()) {
  // The root exists from the start, and the methods that remove or rename refuse it, so the parent
  // checks have a folder to end at.
  state_->nodes["/"] = Node{};
}

MemoryFileSystem::~MemoryFileSystem() = default;

std::unique_ptr<FileHandle> MemoryFileSystem::Open(const std::string& path, uint32_t flags) {
  const bool create = (flags & modeCreate) != 0;
  const char* operation = create ? "create" : "open";
  // An empty path has to be caught before Key, which would turn it into the working folder. The
  // other calls that test for an empty path do so for the same reason.
  if (path.empty() || path.size() >= platform::kMaxPathChars) {
    Refuse(operation, path, path.empty() ? ENOENT : ENAMETOOLONG);
    return nullptr;
  }
  const uint32_t access = flags & accessMask;
  if (access != modeRead && access != modeWrite && access != modeReadWrite) {
    Refuse(operation, path, EINVAL);
    return nullptr;
  }
  // Any share mode but deny-none takes one exclusive lock, even for reading. An opener with
  // deny-none neither looks at the lock nor takes it.
  const bool lock = (flags & shareMask) != shareDenyNone;

  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(path);
  Node* node = state_->Find(key);
  if (node) {
    if (create && (flags & modeCreateNew)) {
      Refuse(operation, path, EEXIST);
      return nullptr;
    }
    if (node->kind == Node::Kind::folder) {
      Refuse(operation, path, EISDIR);
      return nullptr;
    }
    if (node->kind != Node::Kind::file) {
      platform::SetLastFileFailure(platform::NotARegularFileFailure(operation, path));
      return nullptr;
    }
    // Tested before the truncation below, so a refused open leaves the content as it was.
    if (lock && node->data->locked) {
      // Another opener's lock, as flock refuses it on POSIX: the file is held.
      platform::FileFailure failure = platform::ErrnoFailure(operation, path, EWOULDBLOCK);
      failure.kind = platform::FailureKind::held;
      platform::SetLastFileFailure(std::move(failure));
      return nullptr;
    }
  } else {
    if (!create || IsRoot(key)) {
      Refuse(operation, path, ENOENT);
      return nullptr;
    }
    if (!state_->IsFolder(ParentOf(key))) {
      // ENOTDIR when the parent is there but is no folder, ENOENT when it is missing: creating a
      // file does not create its folders.
      Refuse(operation, path, state_->Find(ParentOf(key)) ? ENOTDIR : ENOENT);
      return nullptr;
    }
    node = &state_->nodes[key];
    node->kind = Node::Kind::file;
    node->data = std::make_shared<FileData>();
  }
  // Clears the shared bytes in place, so handles already open on this file see it become empty,
  // and its identity stays.
  if (create && !(flags & modeNoTruncate)) node->data->bytes.clear();
  if (lock) node->data->locked = true;
  return std::make_unique<MemoryFile>(state_, node->data, path, access != modeWrite,
                                      access != modeRead, lock);
}

bool MemoryFileSystem::MakeFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(path);
  if (path.empty()) return Refuse("make the folder", path, ENOENT);
  if (state_->Find(key)) return Refuse("make the folder", path, EEXIST);
  if (!state_->IsFolder(ParentOf(key))) {
    return Refuse("make the folder", path, state_->Find(ParentOf(key)) ? ENOTDIR : ENOENT);
  }
  state_->nodes[key] = Node{};
  return true;
}

bool MemoryFileSystem::Exists(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->Find(state_->Key(path)) != nullptr;
}

platform::EntryKind MemoryFileSystem::KindAt(const std::string& path) {
  if (path.empty()) return platform::EntryKind::none;
  std::lock_guard<std::mutex> guard(state_->mutex);
  const Node* node = state_->Find(state_->Key(path));
  if (!node) return platform::EntryKind::none;
  switch (node->kind) {
    case Node::Kind::file:
      return platform::EntryKind::file;
    case Node::Kind::folder:
      return platform::EntryKind::folder;
    case Node::Kind::other:
      return platform::EntryKind::other;
  }
  // Reached only for a value outside the enum; the switch covers each named kind.
  return platform::EntryKind::other;
}

std::optional<platform::FileIdentity> MemoryFileSystem::IdentityOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::lock_guard<std::mutex> guard(state_->mutex);
  const Node* node = state_->Find(state_->Key(path));
  if (!node) return std::nullopt;
  // The first number is the same for each node, so the node's own number is what tells two files
  // apart, and the shared counter keeps it distinct across memory file systems.
  return platform::FileIdentity{0x4D454D, node->id, 0};
}

std::optional<std::string> MemoryFileSystem::FullPathOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(path);
  if (!state_->Find(key)) return std::nullopt;
  return key;
}

std::optional<uint64_t> MemoryFileSystem::FreeSpaceOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (!state_->Find(state_->Key(path))) return std::nullopt;
  // Gives just the value set by SetFreeSpace, or nothing if none was set; writing files does not
  // lower it.
  return state_->freeSpace;
}

bool MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return Refuse("rename", from, ENOENT);
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string fromKey = state_->Key(from);
  const std::string toKey = state_->Key(to);
  Node* source = state_->Find(fromKey);
  if (!source) return Refuse("rename", from, ENOENT);
  if (IsRoot(fromKey) || IsRoot(toKey)) return Refuse("rename", from, EBUSY);
  if (!state_->IsFolder(ParentOf(toKey))) {
    return Refuse("rename", from, state_->Find(ParentOf(toKey)) ? ENOTDIR : ENOENT);
  }
  // Needed for folders: a folder with content renamed to itself would otherwise meet its own
  // children as the target's and be refused with ENOTEMPTY.
  if (fromKey == toKey) return true;
  const Node* target = state_->Find(toKey);
  if (source->kind != Node::Kind::folder) {
    if (target && target->kind == Node::Kind::folder) return Refuse("rename", from, EISDIR);
    // Copied out before the erase, which destroys what `source` points to. The copy brings the
    // identity and the shared bytes along; a file replaced at `to` loses its node, but handles
    // open on it keep its bytes.
    Node moved = *source;
    state_->nodes.erase(fromKey);
    state_->nodes[toKey] = std::move(moved);
    return true;
  }
  // A folder replaces only an empty folder, and never moves into itself.
  if (target && target->kind != Node::Kind::folder) return Refuse("rename", from, ENOTDIR);
  if (target && !state_->Below(toKey).empty()) return Refuse("rename", from, ENOTEMPTY);
  // The slash in the comparison makes "/a" to "/a/b" fail while "/a" to "/ab" passes.
  if (toKey.compare(0, fromKey.size() + 1, fromKey + "/") == 0) {
    return Refuse("rename", from, EINVAL);
  }
  std::map<std::string, Node> moved;
  for (const std::string& key : state_->Below(fromKey)) {
    // Swaps the leading folder: moving "/a" to "/x/y" turns "/a/b/c" into "/x/y" + "/b/c". Below
    // returned copies of the keys, so erasing during the loop is fine.
    moved[toKey + key.substr(fromKey.size())] = state_->nodes[key];
    state_->nodes.erase(key);
  }
  // `source` is still valid here because only keys below it were erased; it has to be copied
  // before its own key goes.
  moved[toKey] = *source;
  state_->nodes.erase(fromKey);
  for (auto& [key, node] : moved)
    state_->nodes[key] = std::move(node);
  return true;
}

bool MemoryFileSystem::RemoveFile(const std::string& path) {
  if (path.empty()) return Refuse("remove", path, ENOENT);
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(path);
  const Node* node = state_->Find(key);
  if (!node) return Refuse("remove", path, ENOENT);
  if (node->kind == Node::Kind::folder) return Refuse("remove", path, EISDIR);
  state_->nodes.erase(key);
  return true;
}

bool MemoryFileSystem::RemoveFolder(const std::string& path) {
  if (path.empty()) return Refuse("remove the folder", path, ENOENT);
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(path);
  const Node* node = state_->Find(key);
  if (!node) return Refuse("remove the folder", path, ENOENT);
  if (node->kind != Node::Kind::folder) return Refuse("remove the folder", path, ENOTDIR);
  if (IsRoot(key)) return Refuse("remove the folder", path, EBUSY);
  if (!state_->Below(key).empty()) return Refuse("remove the folder", path, ENOTEMPTY);
  state_->nodes.erase(key);
  return true;
}

void MemoryFileSystem::SyncFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (!state_->IsFolder(state_->Key(path))) {
    throw FileError(platform::ErrnoFailure("open the folder", path, ENOENT));
  }
}

bool MemoryFileSystem::MakeFolders(const std::string& path) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(path);
  std::vector<std::string> missing;
  // Walks from the deepest folder upward to the first one that exists. Nothing is made until the
  // walk is over, so a false answer leaves the tree unchanged.
  for (std::string at = key; !IsRoot(at); at = ParentOf(at)) {
    const Node* node = state_->Find(at);
    if (node) {
      if (node->kind != Node::Kind::folder) return false;
      break;
    }
    missing.push_back(at);
  }
  // The list runs from deepest to topmost, so going backwards makes each parent before its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    state_->nodes[*it] = Node{};
  return true;
}

void MemoryFileSystem::WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string key = state_->Key(path);
  // MakeFolders locks the mutex itself, and std::mutex cannot be locked twice by one thread, so it
  // must run before the guard below is taken.
  if (IsRoot(key) || !MakeFolders(ParentOf(key))) {
    throw std::runtime_error("cannot write " + path);
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  Node* node = state_->Find(key);
  if (node && node->kind == Node::Kind::folder) throw std::runtime_error("cannot write " + path);
  // An existing file keeps its node and FileData, so open handles see the new bytes and the
  // identity stays. A node of kind other is turned into a file in place.
  if (!node || node->kind != Node::Kind::file) {
    node = &state_->nodes[key];
    node->kind = Node::Kind::file;
    node->data = std::make_shared<FileData>();
  }
  node->data->bytes = bytes;
}

void MemoryFileSystem::WriteWholeFile(const std::string& path, const std::string& text) {
  WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> MemoryFileSystem::ReadWholeFile(const std::string& path) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const Node* node = state_->Find(state_->Key(path));
  if (!node || node->kind != Node::Kind::file) throw std::runtime_error("cannot read " + path);
  return node->data->bytes;
}

void MemoryFileSystem::MakeOther(const std::string& path) {
  const std::string key = state_->Key(path);
  if (IsRoot(key) || !MakeFolders(ParentOf(key))) {
    throw std::runtime_error("cannot make " + path);
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->Find(key)) throw std::runtime_error("something is at " + path);
  state_->nodes[key].kind = Node::Kind::other;
}

void MemoryFileSystem::SetFreeSpace(std::optional<uint64_t> bytes) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->freeSpace = bytes;
}

void MemoryFileSystem::SetWorkingFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // A relative path is resolved against the old working folder before it replaces it: from "/a",
  // "../b" gives "/b". The folder is not checked for existence.
  state_->workingFolder = state_->Key(path);
}

void MemoryFileSystem::RemoveTree(const std::string& path) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(path);
  // A missing path and the root are quietly left alone, so a cleanup can be repeated.
  if (!state_->Find(key) || IsRoot(key)) return;
  if (state_->IsFolder(key)) {
    for (const std::string& below : state_->Below(key))
      state_->nodes.erase(below);
  }
  state_->nodes.erase(key);
}

std::vector<std::string> MemoryFileSystem::Tree(const std::string& root) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(root);
  // Cuts the folder and its slash off each key: below "/a", the key "/a/b/c" is listed as "b/c".
  const std::size_t skip = ChildPrefix(key).size();
  std::vector<std::string> tree;
  for (const std::string& below : state_->Below(key)) {
    const bool folder = state_->nodes[below].kind == Node::Kind::folder;
    tree.push_back(below.substr(skip) + (folder ? "/" : ""));
  }
  // The slash added to folders can break the map's order: key "/a" comes before "/a-b", but "a/"
  // sorts after "a-b".
  std::sort(tree.begin(), tree.end());
  return tree;
}

std::map<std::string, std::vector<uint8_t>> MemoryFileSystem::FilesBelow(
    const std::string& root) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const std::string key = state_->Key(root);
  const std::size_t skip = ChildPrefix(key).size();
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& below : state_->Below(key)) {
    const Node& node = state_->nodes[below];
    // Folders and other nodes are left out. The bytes are copied, so later writes do not change
    // the result and two snapshots can be compared.
    if (node.kind == Node::Kind::file) files[below.substr(skip)] = node.data->bytes;
  }
  return files;
}

}  // namespace testing_support
