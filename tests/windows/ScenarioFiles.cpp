#include "tests/windows/ScenarioFiles.h"

#include <filesystem>
#include <stdexcept>

#include "archive/ResourceArchive.h"
#include "package/PackageWriter.h"
#include "platform/File.h"
#include "platform/win32/WideText.h"

namespace {

using namespace platform::open_flags;
namespace fs = std::filesystem;

constexpr char kSettingKey[] = "Software\\Quill";

}  // namespace

void MakeArchive(const std::string& path, uint32_t version) {
  fs::create_directories(fs::path(platform::win32::PathToWide(path)).parent_path());
  ResourceArchive archive;
  if (!archive.CreateEmpty(path, version)) throw std::runtime_error("cannot create " + path);
}

uint32_t ArchiveVersion(const std::string& path) {
  ResourceArchive archive;
  if (!archive.ReadHeader(path)) throw std::runtime_error("cannot read " + path);
  return archive.header.version;
}

std::optional<testing_support::Bytes> StoredFile(const std::string& archivePath,
                                                 const std::string& name) {
  ResourceArchive archive;
  if (!archive.OpenForUpdate(archivePath)) throw std::runtime_error("cannot open " + archivePath);
  const std::optional<ArchiveIndexEntry> entry = archive.Find(name);
  if (!entry) return std::nullopt;
  testing_support::Bytes bytes(static_cast<std::size_t>(entry->size));
  archive.FileForReading().Seek(entry->offset, platform::SeekFrom::begin);
  bytes.resize(archive.FileForReading().Read(bytes.data(), bytes.size()));
  return bytes;
}

void CopyUpdater(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(UPDATER_PATH, path, fs::copy_options::overwrite_existing);
}

void MakePatch(const std::string& path, const FileSet& files, uint32_t newVersion,
               uint32_t minVersion) {
  CopyUpdater(path);
  platform::File out;
  if (!out.Open(path, modeWrite | shareExclusive)) throw std::runtime_error("cannot open " + path);
  out.Seek(0, platform::SeekFrom::end);
  PackageWriter writer(out);
  for (const auto& [name, bytes] : files)
    writer.AddBytes(name, bytes.data(), bytes.size());
  writer.Finish(newVersion, minVersion);
}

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

InstallFolderSetting::~InstallFolderSetting() {
  Remove();
}

void InstallFolderSetting::Remove() {
  ::RegDeleteKeyA(HKEY_CURRENT_USER, kSettingKey);
}

RunningClient::RunningClient(const std::string& path)
    : file_(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (file_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path);
}

RunningClient::~RunningClient() {
  ::CloseHandle(file_);
}
