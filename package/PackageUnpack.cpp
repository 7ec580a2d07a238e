#include "package/PackageUnpack.h"

#include <memory>

#include "package/delta/DeltaBase.h"
#include "platform/FileFailure.h"
#include "platform/FolderPath.h"

namespace package {

int PackageUnpack::Apply(std::string target, ProgressCallback callback, void* callbackData) {
  platform::EnsureTrailingSeparator(target);
  StartRun(callback, callbackData);
  platform::File packageFile(package_.PackageFiles());
  platform::ClearLastFileFailure();
  if (!packageFile.Open(package_.GetPackagePath(),
                        platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
    return Fail(kResultCannotOpenForApply, package_.GetPackagePath(), "the patch cannot be read",
                true);
  }
  // A delta's base is the plain file below the target (the archive stays unopened).
  deltaBases_ = std::make_unique<DeltaBases>(fileSystem_, archive_, target);
  const int loaded = LoadEntries();
  // The file opened a moment ago but cannot be opened again to read its directory.
  if (loaded == kResultCannotOpenPackage) {
    return Fail(kResultCannotOpenForApply, package_.GetPackagePath(),
                "the patch cannot be read again", true);
  }
  const bool releases = loaded == kResultLoaded && package_.footer().magic == kReleasePackageMagic;
  int result = releases ? ResolveReleases() : kResultApplied;
  if (result == kResultApplied) result = WriteEntries(packageFile, target, nullptr);
  deltaBases_.reset();  // no base stays mapped once the unpack is done
  return result;
}

}  // namespace package
