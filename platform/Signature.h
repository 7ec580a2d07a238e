// The signature a publisher embeds in a signed program file.
#pragma once

#include <string>

namespace platform {

// Asks the system whether the signature embedded in the file at `path` still matches the file's
// bytes. Only that is judged: whether the signer's certificate is trusted is left to the system
// and its user, and nothing is fetched from the network (no revocation or certificate look-ups),
// so an offline player waits for nothing. False when the file carries no signature the system
// can read, or when its bytes changed after signing.
//
// Windows asks WinVerifyTrust. POSIX systems have no such signatures and nothing to check: true.
bool SignatureMatchesFile(const std::string& path);

}  // namespace platform
