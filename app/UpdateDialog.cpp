#include "app/UpdateDialog.h"

#include <algorithm>
#include <thread>

#include "app/ExitCodes.h"
#include "app/FailureTexts.h"
#include "app/Texts.h"
#include "archive/journal/JournalRecovery.h"
#include "package/ArchiveRouting.h"
#include "package/PackageLocator.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Signature.h"
#include "platform/Text.h"

namespace app {

std::optional<std::string> ReadInstallFolderSetting() {
  return platform::ReadUserSetting("Software\\Quill", "CurrentPath", 512);
}

PatchSignature CheckPatchSignature(platform::FileSystem& fileSystem, const std::string& patchPath) {
  const std::optional<bool> signed_ = package::HasSecurityEntry(fileSystem, patchPath);
  if (!signed_) return PatchSignature::unreadable;
  if (*signed_ && !platform::SignatureMatchesFile(patchPath)) return PatchSignature::broken;
  return PatchSignature::intactOrAbsent;
}

UpdateDialog::UpdateDialog(DialogHost& host, platform::FileSystem& fileSystem,
                           std::string packagePath, InstallFolderSetting installFolderSetting,
                           bool launcherMode)
    : host_(host),
      fileSystem_(fileSystem),
      installFolderSetting_(std::move(installFolderSetting)),
      launcherMode_(launcherMode),
      package_(fileSystem, std::move(packagePath)),
      installedArchive_(fileSystem) {}

UpdateDialog::UpdateDialog(DialogHost& host, bool launcherMode)
    : UpdateDialog(host, platform::SystemFileSystem(), platform::ModulePath(),
                   &ReadInstallFolderSetting, launcherMode) {
  // One inflating lane per core: the system's file system takes calls from several threads.
  lanes_ = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool UpdateDialog::OnInitDialog() {
  SetInfoText("");
  host_.SetIcons();
  clientRunning_ = false;
  host_.EnableOkButton(false);
  host_.HideProgressBar();
  // A signed patch whose bytes changed after signing is no update: refused before anything of
  // the installation is read or changed.
  switch (CheckPatchSignature(fileSystem_, package_.GetPackagePath())) {
    case PatchSignature::unreadable:
      Refuse(texts::kCannotOpenUpdateFile);
      return true;
    case PatchSignature::broken:
      Refuse(texts::kInvalidUpdateFile);
      return true;
    case PatchSignature::intactOrAbsent:
      break;
  }
  switch (RecoverInterruptedUpdates()) {
    case archive::RecoveryResult::damaged:
    case archive::RecoveryResult::outsideInstallation:
      ShowBox(host_.ApplicationTitle(), texts::kJournalDamaged);
      OnCancel();
      return true;
    case archive::RecoveryResult::otherInstallation:
      ShowBox(host_.ApplicationTitle(), texts::kOtherInstallationUnfinished);
      OnCancel();
      return true;
    case archive::RecoveryResult::unfinished:
      // A file of a committed update is still in use; the next run puts it in place.
      ShowBox(host_.ApplicationTitle(), texts::kUpdateFailed);
      OnCancel();
      return true;
    default:
      break;
  }
  if (LocateInstallation()) {
    host_.PostStartUpdate();
    host_.ShowInfoLine(infoText_);
    return true;
  }
  ShowBox(host_.ApplicationTitle(), searchStopped_
                                        ? FileFailureText(*searchStopped_, ShownStoppedFile())
                                    : clientRunning_ ? texts::kCloseClientFirst
                                                     : texts::kGameFolderNotFound);
  OnCancel();
  return true;
}

// An update that was interrupted is undone (or, past its commit, completed) in every folder where
// an installation may be found, before any archive header is read: until then the header may
// belong to an unfinished update. Reports the first damaged or unfinished journal, if any.
archive::RecoveryResult UpdateDialog::RecoverInterruptedUpdates() {
  std::vector<std::string> archives;
  for (const char* folder : kLocalFolders)
    archives.push_back(std::string(folder) + package::kPatchArchiveName);
  if (std::optional<std::string> setting = installFolderSetting_()) {
    archives.push_back(*setting + "\\" + package::kPatchArchiveName);
  }
  for (const std::string& archive : archives) {
    const archive::RecoveryResult result = archive::RecoverArchive(fileSystem_, archive);
    if (result != archive::RecoveryResult::nothing) {
      platform::log::Line("recovery of " + platform::PathToUtf8(archive) + ": " +
                          archive::Describe(result));
    }
    if (result == archive::RecoveryResult::damaged ||
        result == archive::RecoveryResult::unfinished ||
        result == archive::RecoveryResult::otherInstallation ||
        result == archive::RecoveryResult::outsideInstallation) {
      return result;
    }
  }
  return archive::RecoveryResult::nothing;
}

// Finds the installation (FindInstallation), then gives one found with only its base archive an
// empty patch archive of the base archive's version (CreatePatchArchive).
bool UpdateDialog::LocateInstallation() {
  if (!FindInstallation()) {
    platform::log::Line(
        searchStopped_   ? std::string("the search stops at an archive that cannot be read")
        : clientRunning_ ? "the client is running in the setting's folder, or its Client.exe "
                           "cannot be opened: " +
                               platform::LastFileFailure().Describe()
                         : std::string("no installation found in ./, ../ or the setting's folder"));
    return false;
  }
  const std::string where = installedInLocalFolder_
                                ? "the folder " + installPath_
                                : "the setting's folder " + platform::PathToUtf8(installPath_);
  platform::log::Line(
      "installation found in " + where +
      (patchArchiveMissing_ ? ", with its base archive only" : ", with its patch archive") +
      ": data version " + std::to_string(static_cast<int32_t>(installedArchive_.header.version)));
  if (!patchArchiveMissing_) return true;
  return CreatePatchArchive();
}

// The installation is the first of "./", "../" and the setting's folder that holds a readable
// patch archive or base archive, the patch archive tried first in each. The client is checked
// only in the setting's folder, and only when its patch archive is missing. Nothing is made.
bool UpdateDialog::FindInstallation() {
  patchArchiveMissing_ = false;
  installedInLocalFolder_ = true;
  searchStopped_.reset();
  for (const char* folder : kLocalFolders) {
    installPath_ = folder;
    if (ReadArchiveHeader(installPath_ + package::kPatchArchiveName)) return true;
    // A patch archive that is there but cannot be read now (held by another program, refused) is
    // never taken for a missing one: an empty archive made in its place would lose every file the
    // earlier updates stored in it.
    if (searchStopped_) return false;
    if (ReadArchiveHeader(installPath_ + package::kBaseArchiveName)) {
      patchArchiveMissing_ = true;
      return true;
    }
    if (searchStopped_) return false;
  }

  installedInLocalFolder_ = false;
  installPath_.clear();
  std::optional<std::string> setting = installFolderSetting_();
  if (!setting) return false;
  installPath_ = *setting;
  const std::string base = installPath_ + "\\";
  if (ReadArchiveHeader(base + package::kPatchArchiveName)) return true;
  if (searchStopped_) return false;
  if (IsClientRunning(kClientExecutable)) {
    clientRunning_ = true;
    return false;
  }
  if (searchStopped_) return false;
  if (!ReadArchiveHeader(base + package::kBaseArchiveName)) {
    if (searchStopped_) return false;
    ShowBox(texts::kNoticeCaption, texts::kFilesMissing);
    return false;
  }
  patchArchiveMissing_ = true;
  return true;
}

std::string UpdateDialog::ShownStoppedFile() const {
  std::string shown = searchStopped_->path;
  if (shown.starts_with(installPath_)) shown.erase(0, installPath_.size());
  shown.erase(0, shown.find_first_not_of("/\\"));
  return shown;
}

bool UpdateDialog::ReadArchiveHeader(const std::string& path) {
  platform::ClearLastFileFailure();
  if (installedArchive_.ReadHeader(path)) return true;
  // Held by another program (after the wait for it to let go): the one refusal after which an
  // archive made in its place could replace it, once the program lets go. Any other refusal
  // (a folder or a pipe at the name, no right to read it) also refuses the creation, which then
  // fails as it always did.
  const platform::FileFailure& failure = platform::LastFileFailure();
  if (failure.kind == platform::FailureKind::held) {
    searchStopped_ = failure;
    platform::log::Line("the archive " + platform::PathToUtf8(path) +
                        " is there but cannot be read: " + failure.Describe());
  }
  return false;
}

bool UpdateDialog::CreatePatchArchive() {
  const std::string path = installedInLocalFolder_
                               ? installPath_ + package::kPatchArchiveName
                               : installPath_ + "\\" + package::kPatchArchiveName;
  const bool made = installedArchive_.CreateEmpty(path, installedArchive_.header.version);
  platform::log::Line(made ? "an empty patch archive was made"
                           : "the patch archive cannot be made: " +
                                 platform::LastFileFailure().Describe());
  // A patch archive that cannot be made in "./" or "../" still counts as found; the update then
  // reports that it failed. In the setting's folder the installation is not found.
  return made || installedInLocalFolder_;
}

// A running client keeps its executable open, so an exclusive open for writing fails. A missing or
// read-only file gives the same answer.
bool UpdateDialog::IsClientRunning(const std::string& fileName) {
  platform::File client(fileSystem_);
  platform::ClearLastFileFailure();
  if (client.Open(installPath_ + "\\" + fileName, platform::open_flags::modeWrite |
                                                      platform::open_flags::shareExclusive |
                                                      platform::open_flags::modeNoWait)) {
    client.Close();
    return false;
  }
  // The setting's folder spelled past what the system can open: no client check can tell, and
  // "close the client" would send the player the wrong way.
  if (platform::LastFileFailure().kind == platform::FailureKind::pathTooLong) {
    searchStopped_ = platform::LastFileFailure();
    return false;
  }
  return true;
}

int UpdateDialog::OnStartUpdate() {
  const int loaded = package_.LoadDirectory();
  platform::log::Line(
      "patch " + platform::PathToUtf8(package_.GetPackagePath()) + ": " +
      (loaded == package::kResultLoaded || loaded == package::kResultEmptyDirectory
           ? "data version " + std::to_string(static_cast<int32_t>(package_.footer().minVersion)) +
                 " or later, up to " +
                 std::to_string(static_cast<int32_t>(package_.footer().newVersion)) + ", " +
                 std::to_string(package_.entries().size()) + " entries"
       : loaded == package::kResultCannotOpenPackage
           ? "cannot be opened: " + platform::LastFileFailure().Describe()
           : std::string("its directory cannot be read")));
  if (!LocateInstallation()) {
    Refuse(searchStopped_   ? FileFailureText(*searchStopped_, ShownStoppedFile())
           : clientRunning_ ? texts::kCloseClientFirst
                            : texts::kInstallFolderNotFound);
    return 0;
  }
  // A patch that cannot open itself (its path beyond what the system can spell, a lock) says so;
  // it has read no versions to compare.
  if (loaded == package::kResultCannotOpenPackage) {
    Refuse(texts::kCannotOpenUpdateFile);
    return 0;
  }
  if (loaded == package::kResultBadPackage) {
    Refuse(texts::kInvalidUpdateFile);
    return 0;
  }
  if (!package::VersionFits(installedArchive_.header.version, package_.footer())) {
    platform::log::Line("the installed data version " +
                        std::to_string(static_cast<int32_t>(installedArchive_.header.version)) +
                        " is not one this patch takes");
    Refuse(texts::kWrongVersion);
    return 0;
  }
  platform::log::Line("the installed data version " +
                      std::to_string(static_cast<int32_t>(installedArchive_.header.version)) +
                      " takes this patch");
  // A damaged or truncated package must change nothing. Its entries' names and places are
  // checked before the first byte of the installation is touched; each stream is judged by the
  // inflate that writes it, and the update changes nothing before its commit, so a damaged one
  // found on the way rolls everything back.
  if (!package_.VerifyEntries()) {
    platform::log::Line("the patch is refused: " + package_.CheckFailure());
    Refuse(texts::kInvalidUpdateFile);
    return 0;
  }

  package::InstallationUpdate update(
      package_, package::InstallationUpdate::VersionCheck::underTheUpdatesHold);
  update.SetLanes(lanes_);
  updateRan_ = true;
  const int result = update.Apply(installPath_, &UpdateDialog::ProgressCallback, this);
  const bool committed = result == package::kResultApplied || update.failure().committed;
  if (result == package::kResultApplied) {
    platform::log::Line("update committed: data version " +
                        std::to_string(static_cast<int32_t>(package_.footer().newVersion)));
  } else if (committed) {
    platform::log::Line("update committed, not finished (result " + std::to_string(result) +
                        "): " + update.failure().what);
  } else {
    platform::log::Line("update stopped, nothing of it stays (result " + std::to_string(result) +
                        "): " + update.failure().what);
  }
  if (committed) {
    for (const package::PackageEntry& removal : update.Removals()) {
      platform::log::Line("removed with the commit (where it was there and could go): " +
                          platform::log::FromGbk(removal.Path()));
    }
    for (const std::string& kept : update.KeptRecords()) {
      platform::log::Line("kept the patch archive's record of " + platform::log::FromGbk(kept) +
                          ": the base archive holds the name too");
    }
  }
  // A stream found damaged on the way is refused as the check of the directory refuses a package:
  // the update was rolled back, and only the lines of the entries processed meanwhile were shown.
  if (result == package::kResultBadPackage && update.StreamDamaged()) {
    updateRan_ = false;
    Refuse(texts::kInvalidUpdateFile);
    return 0;
  }
  // The disk cannot hold what the update adds: nothing was written, and the player learns how
  // much room to make (figures in MB, what is needed rounded up and what is free rounded down, so
  // that they never read as equal).
  if (result == package::kResultNoRoom) {
    updateRan_ = false;
    constexpr uint64_t kMegabyte = 1024 * 1024;
    const uint64_t needed = (update.RoomNeeded() + kMegabyte - 1) / kMegabyte;
    const uint64_t free = update.RoomFree() / kMegabyte;
    Refuse(std::string(texts::kNoRoomNeeds) + std::to_string(needed) + texts::kNoRoomDiskHas +
           std::to_string(free) + texts::kNoRoomFree);
    return 0;
  }
  // Another patcher moved the version while this one checked the package: nothing was written.
  if (result == package::kResultWrongVersion) {
    updateRan_ = false;
    Refuse(texts::kWrongVersion);
    return 0;
  }
  if (result == package::kResultWrongBase) {
    // A file the update changes by a delta is not the one the delta was made from: nothing was
    // written; the player learns which file.
    Fail(texts::kWrongBaseFile + update.wrongBaseFile());
  } else if (result != package::kResultApplied) {
    // Nothing of the update stayed. A damaged package is named as such; a patch archive that
    // could not be opened for writing (before anything was written) is most often a game
    // installed where only an administrator may write, or a client still running, unless it is
    // damaged or another update holds it; a file the system refused is named with the reason;
    // anything else asks for another run. A delta that could not have the memory it needs says
    // so, never that the package is damaged.
    Fail(RunFailureText(update.failure()));
  }
  if (launcherMode_) {
    OnOK();
    host_.EndProcess(kExitLauncher);
    return 0;
  }
  host_.EnableOkButton(true);
  return 0;
}

void UpdateDialog::DispatchInitDialog() {
  try {
    OnInitDialog();
  } catch (const platform::FileError& error) {
    fileErrorShown_ = true;
    platform::log::Line(std::string("file error: ") + error.what());
    ShowBox(host_.ApplicationTitle(), FileErrorText(error), platform::BoxIcon::stop);
  }
}

void UpdateDialog::DispatchStartUpdate() {
  try {
    OnStartUpdate();
  } catch (const platform::FileError& error) {
    fileErrorShown_ = true;
    platform::log::Line(std::string("file error: ") + error.what());
    ShowBox(host_.ApplicationTitle(), FileErrorText(error), platform::BoxIcon::stop);
  }
}

void UpdateDialog::OnOK() {
  infoText_ = host_.ReadInfoLine();
  host_.EndDialog(kDialogOk);
}

void UpdateDialog::OnCancel() {
  host_.EndDialog(kDialogCancel);
}

void UpdateDialog::ProgressCallback(int32_t event, const void* item, void* context) {
  auto* dialog = static_cast<UpdateDialog*>(context);
  dialog->host_.PumpMessages();
  if (event == package::kEventEntryBegins) {
    const auto* entry = static_cast<const package::PackageEntry*>(item);
    dialog->SetInfoText(texts::kProcessingFile + entry->GetFileName());
  } else if (event == package::kEventEntryApplied) {
    const auto* entry = static_cast<const package::PackageEntry*>(item);
    platform::log::Line((package::IsArchiveBound(entry->Path()) ? "written into the patch archive: "
                                                                : "staged for the commit: ") +
                        platform::log::FromGbk(entry->Path()));
    dialog->SetInfoText(texts::kUpdateFinished);
  }
}

// The information line says "更新完毕" after each entry written. An update that did not stay (it
// failed at its commit, or after its last entry) must not leave the line claiming success: it
// then says what the box says. A line naming the entry that failed stays as it is.
void UpdateDialog::ShowBox(const std::string& caption, const std::string& text,
                           platform::BoxIcon icon) {
  platform::log::Line("box: " + platform::log::FromGbk(text));
  host_.ShowBox(caption, text, icon);
}

void UpdateDialog::Fail(const std::string& text) {
  updateFailed_ = true;
  if (infoText_ == texts::kUpdateFinished) SetInfoText(text);
  ShowBox(host_.ApplicationTitle(), text);
}

void UpdateDialog::Refuse(const std::string& text) {
  ShowBox(host_.ApplicationTitle(), text);
  OnCancel();
}

void UpdateDialog::SetInfoText(std::string text) {
  infoText_ = std::move(text);
  host_.ShowInfoLine(infoText_);
}

}  // namespace app
