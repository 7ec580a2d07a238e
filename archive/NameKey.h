// The key under which a stored file is found: its name with the ASCII letters a-z turned into
// A-Z, byte by byte. Every other byte is kept, so a GBK trail byte in 0x61..0x7A is folded too,
// exactly as the game's own lookups do.
#pragma once

#include <string>
#include <string_view>

namespace archive {

std::string NameKey(std::string_view name);

}  // namespace archive
