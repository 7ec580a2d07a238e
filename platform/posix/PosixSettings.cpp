#include <sys/stat.h>

#include <cstdlib>

#include "platform/File.h"
#include "platform/Settings.h"

namespace platform {

std::optional<std::string> ReadUserSetting(const std::string& key, const std::string& valueName,
                                           std::size_t maxBytes) {
  std::string base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    return std::nullopt;
  }
  std::size_t cut = key.find_last_of("\\/");
  const std::string folder = base + "/" + (cut == std::string::npos ? key : key.substr(cut + 1));
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;

  // Through the file layer, which opens regular files only: a pipe put there would otherwise
  // hold the program before its window ever showed.
  File in;
  if (!in.Open(folder + "/" + valueName, open_flags::modeRead | open_flags::shareDenyNone)) {
    return std::nullopt;
  }
  std::string data;
  data.resize(maxBytes + 1);
  try {
    data.resize(in.Read(data.data(), data.size()));
  } catch (const FileError&) {
    return std::nullopt;  // as a value the registry could not read
  }
  if (data.size() > maxBytes) return std::nullopt;

  if (std::size_t nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
  if (data.ends_with("\r\n")) {
    data.resize(data.size() - 2);
  } else if (data.ends_with('\n')) {
    data.pop_back();
  }
  return data;
}

}  // namespace platform
