#include "app/FailureTexts.h"

#include <optional>
#include <string_view>
#include <vector>

#include "app/Texts.h"
#include "archive/ArchiveFormat.h"
#include "archive/journal/JournalFormat.h"
#include "package/ResultCodes.h"
#include "platform/HeldFiles.h"
#include "platform/Text.h"

namespace app {

namespace {

// The system's reason in full-width brackets behind the file: one line, as a console shows it too.
constexpr char kOpenBracket[] = "\xA3\xA8";
constexpr char kCloseBracket[] = "\xA3\xA9";

std::string WithReason(const char* text, const platform::FileFailure& failure,
                       const std::string& file) {
  std::string said = text + file;
  if (!failure.localReason.empty()) said += kOpenBracket + failure.localReason + kCloseBracket;
  return said;
}

}  // namespace

std::string FileFailureText(const platform::FileFailure& failure, const std::string& file) {
  switch (failure.kind) {
    case platform::FailureKind::noSpace:
      return WithReason(texts::kDiskFull, failure, file);
    case platform::FailureKind::accessDenied:
      return WithReason(texts::kAccessRefused, failure, file);
    case platform::FailureKind::pathTooLong:
      return texts::kPathTooLong + file;
    case platform::FailureKind::noMemory:
      return texts::kOutOfMemory;  // no file the player could do anything about
    case platform::FailureKind::held: {
      // Who holds it, where the system can tell (the Restart Manager on Windows).
      std::string holders;
      if (const std::optional<std::vector<std::string>> names =
              platform::ProgramsHolding(failure.path);
          names && !names->empty()) {
        for (const std::string& name : *names)
          holders += (holders.empty() ? "" : ", ") + platform::Utf8ToGbk(name);
      }
      return std::string(texts::kFileHeld) + file + kOpenBracket +
             (holders.empty() ? std::string(texts::kHolderUnknown) : texts::kHeldBy + holders) +
             kCloseBracket;
    }
    case platform::FailureKind::notFound:
    case platform::FailureKind::exists:
    case platform::FailureKind::other:
      return WithReason(texts::kFileOperationFailed, failure, file);
    case platform::FailureKind::none:
      break;
  }
  return texts::kUpdateFailed;
}

std::string RunFailureText(const package::RunFailure& failure) {
  const platform::FailureKind kind = failure.system.kind;
  switch (failure.result) {
    case package::kResultBadPackage:
      return texts::kInvalidUpdateFile;
    case package::kResultOutOfMemory:
      return texts::kOutOfMemory;
    case package::kResultCannotOpenForApply:
      return texts::kCannotOpenUpdateFile;  // the patch itself, which the player can do nothing in
    case package::kResultArchiveUnavailable:
      switch (failure.refusal) {
        case archive::OpenRefusal::damaged:
          return texts::kArchiveDamaged + failure.file;
        case archive::OpenRefusal::inUse:
#ifdef _WIN32
          // Windows cannot tell another update from any program that holds the archive (a
          // reader that shares no writing): the file is held, and the holder named where the
          // system can.
          if (kind == platform::FailureKind::held) {
            return FileFailureText(failure.system, failure.file);
          }
#endif
          // POSIX: the lock only the updater and its tools take.
          return texts::kAnotherUpdateRunning;
        case archive::OpenRefusal::cannotOpen:
        case archive::OpenRefusal::journalNotCreated:
          // The program's own words fit a folder that cannot be written and a file held open; the
          // rest is told as it is.
          if (kind == platform::FailureKind::noSpace ||
              kind == platform::FailureKind::pathTooLong) {
            return FileFailureText(failure.system, failure.file);
          }
          return texts::kInstallationNotWritable;
        case archive::OpenRefusal::updateUnfinished:
          if (failure.recovery == archive::RecoveryResult::otherInstallation) {
            return texts::kOtherInstallationUnfinished;
          }
          if (failure.recovery == archive::RecoveryResult::damaged ||
              failure.recovery == archive::RecoveryResult::outsideInstallation) {
            return texts::kJournalDamaged;
          }
          break;
        case archive::OpenRefusal::none:
          break;
      }
      return texts::kUpdateFailed;
    default:
      break;
  }
  // An entry or the commit that the system refused: said with the file, unless the system gave
  // no reason, when running the patch again is the advice.
  if (kind != platform::FailureKind::none && !failure.file.empty()) {
    return FileFailureText(failure.system, failure.file);
  }
  return texts::kUpdateFailed;
}

std::string ShownFile(std::string path) {
  if (path.size() > 2 && (path.starts_with("./") || path.starts_with(".\\"))) path.erase(0, 2);
  // A staged or temporary file is shown as the file it becomes; the journal and a new archive's
  // temporary name as the archive.
  for (const std::string_view suffix : {archive::kJournalSuffix, archive::kCreatingSuffix}) {
    if (path.ends_with(suffix)) return path.substr(0, path.size() - suffix.size());
  }
  return journal_format::TargetOfStagingName(path).value_or(path);
}

std::string FileErrorText(const platform::FileError& error) {
  return FileFailureText(error.Failure(), ShownFile(error.path()));
}

}  // namespace app
