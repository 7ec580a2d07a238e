/*
 * Builds what a scenario needs on disk and in the registry, and reads back what a patch left
 * there. Archives and patches are plain files made at the given path, with failures thrown as
 * exceptions so that a scenario stops at its broken setup. Patches come about in two ways:
 * MakePatch composes the bytes in this process, while MakeReleasePatch runs the built mkpatch on
 * release folders. The registry setting and the held executable are objects whose destructors undo
 * them, so they must outlive the patch run that is meant to meet them.
 */
#include "tests/windows/ScenarioFiles.h"

#include <filesystem>
#include <stdexcept>

#include "archive/ResourceArchive.h"
#include "archive/testing/ArchiveTestFiles.h"
#include "package/testing/PackageBytes.h"
#include "platform/File.h"
#include "platform/testing/RunProgram.h"
#include "platform/win32/WideText.h"

namespace {

using namespace platform::open_flags;
namespace fs = std::filesystem;

// Shared by the constructor and Remove, which have to name the same key.
constexpr char kSettingKey[] = "Software\\Quill";

// Whole files through the file layer, which takes paths the ANSI code page cannot spell.
testing_support::Bytes ReadThroughFileLayer(const std::string& path) {
  platform::File in;
  if (!in.Open(path, modeRead | shareDenyNone)) throw std::runtime_error("cannot open " + path);
  testing_support::Bytes bytes(static_cast<std::size_t>(in.GetLength()));
  // Shrinks to the count really read, so a short read leaves no zero bytes at the end.
  bytes.resize(in.Read(bytes.data(), bytes.size()));
  return bytes;
}

void WriteThroughFileLayer(const std::string& path, const testing_support::Bytes& bytes) {
  platform::File out;
  if (!out.Open(path, modeCreate | modeWrite | shareExclusive)) {
    throw std::runtime_error("cannot open " + path);
  }
  out.Write(bytes.data(), bytes.size());
}

}  // namespace

void MakeArchive(const std::string& path, uint32_t version) {
  fs::create_directories(fs::path(platform::win32::PathToWide(path)).parent_path());
  archive::ResourceArchive archive;
  if (!archive.CreateEmpty(path, version)) throw std::runtime_error("cannot create " + path);
}

uint32_t ArchiveVersion(const std::string& path) {
  archive::ResourceArchive archive;
  if (!archive.ReadHeader(path)) throw std::runtime_error("cannot read " + path);
  return archive.header.version;
}

// Tells two cases apart: an archive that cannot be opened throws, while a missing name gives an
// empty optional. The whole archive is read into memory first.
std::optional<testing_support::Bytes> StoredFile(const std::string& archivePath,
                                                 const std::string& name) {
  return archive_testing::StoredFile(ReadThroughFileLayer(archivePath), name);
}

void CopyUpdater(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  // Without overwrite_existing the copy would throw when a scenario makes a second patch at the
  // same path.
  fs::copy_file(UPDATER_PATH, path, fs::copy_options::overwrite_existing);
}

void MakePatch(const std::string& path, const FileSet& files, uint32_t newVersion,
               uint32_t minVersion) {
  CopyUpdater(path);
  // The copied updater is read and the package composed before the file is opened for writing, as
  // arguments are evaluated ahead of the call; the same path can therefore be both source and
  // target.
  WriteThroughFileLayer(path, package_testing::PackageBytes(files, ReadThroughFileLayer(path), 9,
                                                            newVersion, minVersion));
}

void MakeReleasePatch(const std::string& path, const std::string& releases, uint32_t newVersion,
                      uint32_t minVersion, const std::vector<uint32_t>& from,
                      const std::vector<std::string>& extra) {
  fs::create_directories(fs::path(path).parent_path());
  std::vector<std::string> arguments = {"--stub", UPDATER_PATH,
                                        "--new",  std::to_string(newVersion),
                                        "--min",  std::to_string(minVersion),
                                        "-o",     path};
  // With releases "R", `from` {3, 4} and newVersion 5, this adds --from 3=R/3 --from 4=R/4, and
  // the last argument becomes R/5. The extra options go in before that closing folder.
  for (const uint32_t version : from) {
    arguments.push_back("--from");
    arguments.push_back(std::to_string(version) + "=" + releases + "/" + std::to_string(version));
  }
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(releases + "/" + std::to_string(newVersion));
  const testing_support::RunResult made =
      testing_support::RunProgram(MKPATCH_PATH, arguments, releases);
  if (made.exitCode != 0) throw std::runtime_error("mkpatch failed: " + made.out + made.err);
}

// Opens the key if it exists and creates it otherwise, so a value from before is overwritten. The
// size passed for the string is in bytes and includes the terminator: a folder of 7 characters
// takes (7 + 1) * 2 = 16.
InstallFolderSetting::InstallFolderSetting(const std::string& folder) {
  HKEY key = nullptr;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, kSettingKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create the registry key");
  }
  // Through the wide function, so that a folder given as a wide root is recorded as itself.
  const std::wstring wide = platform::win32::PathToWide(folder);
  ::RegSetValueExW(key, L"CurrentPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

// Removes the key outright; a value that stood there before the scenario is not put back.
InstallFolderSetting::~InstallFolderSetting() {
  Remove();
}

// The result is ignored, so calling this when there is no key does no harm.
void InstallFolderSetting::Remove() {
  ::RegDeleteKeyA(HKEY_CURRENT_USER, kSettingKey);
}

// A share mode of 0 makes other attempts to open the file fail with a sharing violation until the
// handle is closed. The file has to exist already.
RunningClient::RunningClient(const std::string& path)
    : file_(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
  // Throwing here means the destructor does not run, so CloseHandle is not given an invalid
  // handle.
  if (file_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path);
}

RunningClient::~RunningClient() {
  ::CloseHandle(file_);
}
