// The words a box says when the update cannot go on: what happened and the file at fault, so the
// player learns what to do. GBK, as every text of the program (app/Texts.h).
#pragma once

#include <string>

#include "package/EntryWriter.h"
#include "platform/File.h"
#include "platform/FileFailure.h"

namespace app {

// A file the system refused, by the kind of refusal: a full disk, a refused access, a path too
// long, a file another program holds (with the program's name where the system tells it), or
// any other failure; followed by `file` (as the player knows it) and, where the system gave one,
// its message in the user's language in full-width brackets.
std::string FileFailureText(const platform::FileFailure& failure, const std::string& file);

// An update (or unpack) that did not succeed, by what stopped it (RunFailure). The program's
// long-standing texts where they say what happened (a damaged package, a folder that cannot be
// written, "run it again"), a text of our own where they would mislead.
std::string RunFailureText(const package::RunFailure& failure);

// A path of the file layer as the player knows the file: without a leading "./", a staged file
// (".1f2e3d4c.updating") as the file it becomes, the journal and a new archive's temporary name
// (".journal", ".creating") as the archive.
std::string ShownFile(std::string path);

// A file error that ended the update or unpack (thrown by the file layer), naming ShownFile.
std::string FileErrorText(const platform::FileError& error);

}  // namespace app
