// The system's own words for an error code, as the file layer puts them into FileError and the
// failures it records.
#pragma once

#include <windows.h>

#include <string>

#include "platform/FileFailure.h"

namespace platform::win32 {

// FormatMessageA's English text for `error` ("The system cannot find the file specified."), with
// no trailing line break; "system error N" when the system has no text for it.
std::string SystemErrorText(DWORD error);

// The system's text for `error` in the user's own language (FormatMessageW with
// LANG_USER_DEFAULT), in GBK as the message boxes take their text: a character GBK lacks becomes
// '?'. No trailing line break; SystemErrorText where the system has no text in that language.
std::string LocalSystemErrorText(DWORD error);

// What kind of refusal `error` is: ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND notFound,
// ERROR_ACCESS_DENIED accessDenied, ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION held,
// ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL noSpace, ERROR_FILENAME_EXCED_RANGE pathTooLong,
// ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY and ERROR_COMMITMENT_LIMIT noMemory,
// ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS exists, anything else other.
FailureKind FailureKindOf(DWORD error);

// The failure of `operation` on `path` (as it is to be shown) that the system answered with
// `error`: both texts, the kind and the code.
FileFailure SystemFailure(std::string operation, std::string path, DWORD error);

}  // namespace platform::win32
