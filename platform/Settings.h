// The one per-user setting the program reads: the installation folder a launcher recorded.
//
// Windows: registry value `valueName` under HKEY_CURRENT_USER\`key`. POSIX: the file
// `$XDG_CONFIG_HOME/<last part of key>/<valueName>` ($HOME/.config when XDG_CONFIG_HOME is unset).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The value's text up to its first NUL, at most `maxBytes` bytes of data. Nothing when the key
// cannot be opened, the value is missing, or its data is longer than `maxBytes`. On POSIX one
// trailing line break is not part of the value.
std::optional<std::string> ReadUserSetting(const std::string& key, const std::string& valueName,
                                           std::size_t maxBytes);

}  // namespace platform
