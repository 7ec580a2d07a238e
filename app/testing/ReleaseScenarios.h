// The releases 500 to 503 of a small game, for the end-to-end scenarios of one patch made from
// several releases (`mkpatch --from 500=... --from 501=... --from 502=...`), which the console
// runner (app/tests/ReleaseConsoleTest.cpp) and the Windows one
// (tests/windows/UpdateScenariosTest.cpp) both play with the built programs. Installations at 500,
// 501 and 502 must all end at exactly release 503: what each file does across the releases is
// chosen so that every way the update treats a file happens in at least one of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/RunProgram.h"
#include "platform/testing/TestFiles.h"

namespace app_testing {

using ReleaseTree = std::map<std::string, testing_support::Bytes>;

inline constexpr uint32_t kFirstRelease = 500, kNewRelease = 503;

// `base` with eight scattered runs of 64 bytes rewritten (from `seed`), then cut or extended to
// `size`: a new version of a file that a delta describes in far fewer bytes than the file.
inline testing_support::Bytes EditedRelease(const testing_support::Bytes& base, std::size_t size,
                                            uint32_t seed) {
  testing_support::Bytes result = base;
  const testing_support::Bytes noise = testing_support::SampleBytes(64 * 8, seed);
  for (std::size_t i = 0; i < 8 && result.size() > 64; ++i) {
    const std::size_t at = (i * 7919 + seed * 131) % (result.size() - 64);
    std::copy(noise.begin() + 64 * i, noise.begin() + 64 * (i + 1), result.begin() + at);
  }
  const testing_support::Bytes tail =
      testing_support::SampleBytes(size > result.size() ? size - result.size() : 0, seed + 1);
  result.resize(std::min(size, result.size()));
  result.insert(result.end(), tail.begin(), tail.end());
  return result;
}

// The files of release `version` (500 to 503), by their stored path:
//
//   Data/Item/Item.dat  changes in every release (archive-bound)
//   readme.txt          changes in every release (plain)
//   Client/Client.dll   changes only in 502: the 502 installation holds the new one already
//   Docs/notes.txt      comes in 501 and goes in 503: at 500 its removal finds it missing, at 501
//                       and 502 it empties Docs/, which goes too
//   Data/Map/Old.map    an archive-bound file that goes in 503
//   Data/Shared.dat     goes in 503, but the base archive holds it too: its record stays
//   Client/Legacy.ui    goes in 501 already: at 501 and 502 its removal finds it missing
//   Data/Map/New.map    comes in 503, 3,000,000 bytes: the bulk of the room the update needs
inline ReleaseTree ReleaseFiles(uint32_t version) {
  using testing_support::SampleBytes;
  if (version < kFirstRelease || version > kNewRelease) throw std::logic_error("no such release");
  testing_support::Bytes item = SampleBytes(200'000, 1), readme = SampleBytes(20'000, 2);
  for (uint32_t v = kFirstRelease + 1; v <= version; ++v) {
    item = EditedRelease(item, item.size() + 4'000, v);
    readme = EditedRelease(readme, readme.size() + 300, v + 10);
  }
  const testing_support::Bytes client = SampleBytes(30'000, 3);
  ReleaseTree tree = {
      {"Data/Item/Item.dat", item},
      {"readme.txt", readme},
      {"Client/Client.dll", version >= 502 ? EditedRelease(client, 30'000, 20) : client},
  };
  if (version < kNewRelease) {
    tree["Data/Map/Old.map"] = SampleBytes(5'000, 4);
    tree["Data/Shared.dat"] = SampleBytes(7'000, 5);
  }
  if (version == 501 || version == 502) tree["Docs/notes.txt"] = SampleBytes(900, 6);
  if (version == kFirstRelease) tree["Client/Legacy.ui"] = SampleBytes(2'000, 7);
  if (version == kNewRelease) tree["Data/Map/New.map"] = SampleBytes(3'000'000, 8);
  return tree;
}

// The base archive Data/Data.qlp of every installation holds this file, older than any release's.
inline const char kBaseArchiveName[] = "Data/Shared.dat";
inline testing_support::Bytes BaseArchiveFile() {
  return testing_support::SampleBytes(7'000, 9);
}

inline bool IsArchiveBoundName(const std::string& path) {
  return path.starts_with("Data/") || path.starts_with("Client/");
}

// What the patch archive holds after the update, by name: release 503's archive-bound files, and
// the record the base archive also holds, kept with release 502's bytes (without it, the base
// archive's older copy would take the name's place).
inline ReleaseTree ArchiveAfterUpdate() {
  ReleaseTree archive;
  for (auto& [name, bytes] : ReleaseFiles(kNewRelease)) {
    if (IsArchiveBoundName(name)) archive[name] = bytes;
  }
  archive[kBaseArchiveName] = ReleaseFiles(502).at(kBaseArchiveName);
  return archive;
}

// The removals of the patch, in its order (sorted by stored path).
inline const std::vector<std::string> kReleaseRemovals = {"Client/Legacy.ui", "Data/Map/Old.map",
                                                          "Data/Shared.dat", "Docs/notes.txt"};

// The test mode's box before its "unpacking finished": the removals, one a line (UTF-8).
inline std::string RemovalListText() {
  std::string text = "本次更新会删除以下文件（测试模式下不删除）：";
  for (const std::string& name : kReleaseRemovals)
    text += "\n" + name;
  return text;
}

// A file the player changed, in an installation at 502: none of the patch's deltas fits it, and
// without a fallback the update refuses before its first write, naming it.
struct ModifiedFileScenario {
  const char* name;
  const char* path;
};
inline constexpr ModifiedFileScenario kModifiedFiles[] = {
    {"a plain file", "readme.txt"},
    {"a file of the patch archive", "Data/Item/Item.dat"},
};
inline constexpr const char* kWrongBaseFileText = "游戏文件与本次更新不符，请重新安装游戏：";

// The room an update of the 500 installation needs, in MB as the refusal shows it (rounded up):
// 3,000,000 bytes of New.map, 212,000 of Item.dat, 30,000 of Client.dll and 20,900 of readme.txt
// (3.11 MiB), and the journal: its copy of the patch archive's header and index region (2 MiB)
// and a few KiB besides. 5.1 MiB: 6.
inline constexpr uint64_t kRoomNeededMegabytes = 6;
// 磁盘空间不足：本次更新需要 N MB，游戏所在磁盘只有 M MB 可用, UTF-8.
inline std::string NoRoomText(uint64_t neededMegabytes, uint64_t freeMegabytes) {
  return "磁盘空间不足：本次更新需要 " + std::to_string(neededMegabytes) +
         " MB，游戏所在磁盘只有 " + std::to_string(freeMegabytes) + " MB 可用";
}

// Writes release `version` below `folder`, as the folder mkpatch is given for it.
inline void WriteRelease(const std::string& folder, uint32_t version) {
  for (const auto& [name, bytes] : ReleaseFiles(version))
    testing_support::WriteWholeFile(folder + "/" + name, bytes);
}

// Makes the installation of release 500 in `game` with the built qlp at `qlp`: a base archive of
// version 500 that holds its own Data/Shared.dat, a patch archive of version 500 that holds
// release 500's archive-bound files, the plain files and a client. `scratch` takes the files qlp
// stores. Throws when qlp fails.
inline void InstallFirstRelease(const std::string& qlp, const std::string& game,
                                const std::string& scratch) {
  const auto run = [&](const std::vector<std::string>& arguments) {
    const testing_support::RunResult result = testing_support::RunProgram(qlp, arguments, scratch);
    if (result.exitCode != 0) throw std::runtime_error("qlp failed: " + result.out + result.err);
  };
  testing_support::WriteWholeFile(scratch + "/base/Shared.dat", BaseArchiveFile());
  testing_support::WriteWholeFile(game + "/Client.exe", "MZ client");
  std::filesystem::create_directories(game + "/Data");
  run({"create", game + "/Data/Data.qlp", std::to_string(kFirstRelease)});
  run({"add", game + "/Data/Data.qlp",
       std::string(kBaseArchiveName) + "=" + scratch + "/base/Shared.dat"});
  run({"create", game + "/Data/Patch0.qlp", std::to_string(kFirstRelease)});
  const std::string release = scratch + "/installed-500";
  WriteRelease(release, kFirstRelease);
  std::vector<std::string> add = {"add", game + "/Data/Patch0.qlp"};
  for (const auto& [name, bytes] : ReleaseFiles(kFirstRelease)) {
    if (IsArchiveBoundName(name)) {
      add.push_back(name + "=" + release + "/" + name);
    } else {
      testing_support::WriteWholeFile(game + "/" + name, bytes);
    }
  }
  run(add);
}

}  // namespace app_testing
