// What mkpatch refuses to pack, checked before the patch is written, so that a refusal names the
// file at fault and leaves no output behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mkpatch {

// One file found below the folder being packed.
struct InputFile {
  std::string shown;   // its path relative to the folder, '/' between folders, UTF-8
  std::string stored;  // the same path as the package stores it, in GBK
  uint64_t size = 0;
};

// A file of this many bytes or more cannot be packed: the package records sizes below 2^31.
inline constexpr uint64_t kFileLimit = 0x80000000u;
// The most bytes one file in the patch archive can hold: the whole data area of an otherwise
// empty archive, from the end of the index region up to 2^31 - 1.
uint64_t LargestArchiveFile();

// Why `file` cannot be packed, or nothing: characters outside GBK, a stored path over 119 bytes,
// a '\' in a name (the updater reads it as a folder separator, so the file would land under
// another path), a name Windows cannot hold (platform::ReadWindowsPath: a reserved character,
// a control character, a device name, a name of dots only) or holds under another name (a dot or
// a blank at the end of a name), a plain file's name that the updater keeps for itself (a staging
// name ending in ".updating", the short name of one), 2 GiB or more, or, for a file that the
// update stores in the patch archive ("Data/", "Client/"), more than any archive holds.
std::optional<std::string> RefusalOf(const InputFile& file);

// Why the files cannot be packed together, or nothing: two paths that differ only in the letter
// case of A-Z (the archive and Windows keep one file for both, so one would silently replace the
// other), or a file whose path is, in other letter case, a folder of another file.
std::optional<std::string> RefusalOf(const std::vector<InputFile>& files);

// Whether `out` would lie inside the folder `dir` or below it once links, "." and ".." are
// resolved, or is a second name (a hard link) of one of `files` below `dir`.
bool OutputIsInside(const std::filesystem::path& out, const std::filesystem::path& dir,
                    const std::vector<std::filesystem::path>& files);

}  // namespace mkpatch
