#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wintrust.h>

#include "platform/Signature.h"
#include "platform/win32/WideText.h"

namespace platform {

namespace {

// Answers that judge the signer's certificate, not the file: the digest matched. A self-signed
// certificate, one whose chain cannot be built without the network, or one out of date leaves
// the decision to trust it with the player.
bool OnlyTheCertificateIsInDoubt(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
    case CERT_E_EXPIRED:
    case CERT_E_VALIDITYPERIODNESTING:
    case CERT_E_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool SignatureMatchesFile(const std::string& path) {
  std::wstring widePath = win32::PathToWide(path);
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = widePath.c_str();

  WINTRUST_DATA request = {};
  request.cbStruct = sizeof request;
  request.dwUIChoice = WTD_UI_NONE;
  request.fdwRevocationChecks = WTD_REVOKE_NONE;
  request.dwUnionChoice = WTD_CHOICE_FILE;
  request.pFile = &file;
  request.dwStateAction = WTD_STATEACTION_VERIFY;
  // The digest only, and nothing from the network.
  request.dwProvFlags =
      WTD_HASH_ONLY_FLAG | WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const auto noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const LONG status = ::WinVerifyTrust(noWindow, &action, &request);
  request.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(noWindow, &action, &request);
  return status == ERROR_SUCCESS || OnlyTheCertificateIsInDoubt(status);
}

}  // namespace platform
