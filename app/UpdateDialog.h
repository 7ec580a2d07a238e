// The update dialog and driver: finds the installation, makes sure it has a patch archive, checks
// the installed data version against the package's range, verifies the package and applies it,
// showing on the information line which file is being processed.
//
// The logic talks to its window only through a DialogHost, to files only through the file system
// it is given, and reads the installation folder setting through the given function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/DialogHost.h"
#include "archive/ResourceArchive.h"
#include "archive/journal/JournalRecovery.h"
#include "package/InstallationUpdate.h"
#include "package/PatchPackage.h"
#include "platform/File.h"
#include "platform/FileFailure.h"

namespace app {

// The private message that starts the update once the dialog is on the screen (WM_USER + 401).
inline constexpr unsigned kStartUpdateMessage = 0x591;

// Reads the installation folder the launcher recorded; nothing when the key or value is missing.
using InstallFolderSetting = std::function<std::optional<std::string>()>;

// The registry key "Software\Quill", value "CurrentPath", at most 512 bytes.
std::optional<std::string> ReadInstallFolderSetting();

// What a patch's signature says about its bytes.
enum class PatchSignature {
  intactOrAbsent,  // unsigned, or the system finds the signature matches the bytes
  broken,          // a certificate table whose signature no longer matches (or cannot be read)
  unreadable,      // the patch cannot be opened
};
// Asks the system (platform::SignatureMatchesFile) only when the patch carries a certificate
// table. Read errors throw platform::FileError.
PatchSignature CheckPatchSignature(platform::FileSystem& fileSystem, const std::string& patchPath);

class UpdateDialog {
 public:
  // Folders searched for the installation, in this order, before the setting's folder.
  static constexpr const char* kLocalFolders[] = {"./", "../"};
  static constexpr const char* kClientExecutable = "Client.exe";

  UpdateDialog(DialogHost& host, platform::FileSystem& fileSystem, std::string packagePath,
               InstallFolderSetting installFolderSetting, bool launcherMode);
  // The program's own: the system's files, the running executable, the registry setting.
  UpdateDialog(DialogHost& host, bool launcherMode);

  // Message handlers. The Dispatch forms are what a host calls: a file error escaping the handler
  // is shown in a stop box naming the file, the rest of the handler is skipped, and the OK button
  // stays disabled.
  bool OnInitDialog();
  int OnStartUpdate();
  void DispatchInitDialog();
  void DispatchStartUpdate();
  void OnOK();
  void OnCancel();

  // Finds the installation and gives it an empty patch archive where it has only its base
  // archive: FindInstallation, then CreatePatchArchive.
  bool LocateInstallation();
  // Sets installPath_ to the installation's folder and reads its archive's header into
  // installedArchive_, creating nothing; false when none is found (clientRunning_ set when the
  // client holds the setting's folder).
  bool FindInstallation();
  // Makes the empty patch archive of an installation FindInstallation found without one.
  bool CreatePatchArchive();
  // ReadHeader of `path` into installedArchive_; an archive that is there but held by another
  // program goes into searchStopped_.
  bool ReadArchiveHeader(const std::string& path);
  // The file of searchStopped_ as the player knows it: relative to the installation.
  std::string ShownStoppedFile() const;
  bool IsClientRunning(const std::string& fileName);

  // The dialog's progress callback; `context` is the dialog.
  static void ProgressCallback(int32_t event, const void* item, void* context);

  // What happened, for the host's exit code.
  bool updateRan() const { return updateRan_; }
  bool updateFailed() const { return updateFailed_; }
  bool fileErrorShown() const { return fileErrorShown_; }

  const std::string& installPath() const { return installPath_; }
  const std::string& infoText() const { return infoText_; }
  const package::PatchPackage& package() const { return package_; }

 private:
  // Recovers the patch archive of each candidate folder: `damaged` or `unfinished` for the first
  // journal that could not be recovered, `nothing` otherwise.
  archive::RecoveryResult RecoverInterruptedUpdates();
  void Refuse(const std::string& text);
  // Shows a box through the host, and logs its text.
  void ShowBox(const std::string& caption, const std::string& text,
               platform::BoxIcon icon = platform::BoxIcon::none);
  // The update ran and did not stay: says so in a box, and on the information line where that
  // claims success.
  void Fail(const std::string& text);
  void SetInfoText(std::string text);

  DialogHost& host_;
  platform::FileSystem& fileSystem_;
  InstallFolderSetting installFolderSetting_;
  bool launcherMode_;

  package::PatchPackage package_;
  int lanes_ = 1;  // entries the update inflates at once (see EntryWriter::SetLanes)
  archive::ResourceArchive installedArchive_;
  std::string installPath_;
  bool clientRunning_ = false;
  // What FindInstallation found: an installation with its base archive only, and whether in "./"
  // or "../" (else in the setting's folder).
  bool patchArchiveMissing_ = false;
  // What stopped the search for the installation where it must not guess: an archive that is
  // there but held by another program (never an empty archive in its place), a setting's folder
  // too long to open a file in. The player is told it.
  std::optional<platform::FileFailure> searchStopped_;
  bool installedInLocalFolder_ = true;
  std::string infoText_;

  bool updateRan_ = false;
  bool updateFailed_ = false;
  bool fileErrorShown_ = false;
};

}  // namespace app
