// The files of a scenario: game folders with their archives, patches made from the built updater,
// the registry value a launcher records, and a client that holds its executable open.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/TestFiles.h"

using FileSet = std::map<std::string, testing_support::Bytes>;

// A resource archive of `version` at `path`, with no files in it; folders above are made.
void MakeArchive(const std::string& path, uint32_t version);
// The archive header's version.
uint32_t ArchiveVersion(const std::string& path);
// The bytes stored in the archive under `name`; nothing when it holds no such file.
std::optional<testing_support::Bytes> StoredFile(const std::string& archivePath,
                                                 const std::string& name);
// A copy of the built updater at `path` with `files` packed behind it.
void MakePatch(const std::string& path, const FileSet& files, uint32_t newVersion,
               uint32_t minVersion);
// A copy of the built updater with no package.
void CopyUpdater(const std::string& path);
// Makes the patch `path` with the built mkpatch.exe from the releases written below `releases`
// (a folder per version): `--new newVersion --min minVersion`, a `--from V=releases/V` for each
// version of `from`, and `extra` options. Throws when mkpatch fails.
void MakeReleasePatch(const std::string& path, const std::string& releases, uint32_t newVersion,
                      uint32_t minVersion, const std::vector<uint32_t>& from,
                      const std::vector<std::string>& extra = {});

// HKEY_CURRENT_USER\Software\Quill, value CurrentPath, set for the scenario's lifetime.
class InstallFolderSetting {
 public:
  explicit InstallFolderSetting(const std::string& folder);
  ~InstallFolderSetting();
  InstallFolderSetting(const InstallFolderSetting&) = delete;
  InstallFolderSetting& operator=(const InstallFolderSetting&) = delete;

  // Removes the key, so that a scenario starts without one.
  static void Remove();
};

// A running client: its executable held open without sharing.
class RunningClient {
 public:
  explicit RunningClient(const std::string& path);
  ~RunningClient();
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;

 private:
  HANDLE file_;
};
