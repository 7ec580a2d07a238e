// The installation an archive belongs to: only an installation's patch archive (Data/Patch0.qlp,
// in any spelling) has one, the folder above its Data folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "archive/journal/JournalFormat.h"
#include "platform/FolderPath.h"

namespace {

TEST(InstallationFolderTest, OnlyAnInstallationsPatchArchiveHasOne) {
  const struct {
    const char* archive;
    std::optional<std::string> installation;
  } rows[] = {
      {"Data/Patch0.qlp", "./"},
      {"./Data/Patch0.qlp", "./"},
      {"../Data/Patch0.qlp", "../"},
      {"game/Data/./Patch0.qlp", "game/"},
      {"game/Data//Patch0.qlp", "game/"},
      {"./game//./Data/Patch0.qlp", "game/"},
      {"game\\DATA\\patch0.QLP", "game/"},
      {"/home/p/game/Data/Patch0.qlp", "/home/p/game/"},
      {"C:\\Games\\g\\Data/Patch0.qlp", "C:/Games/g/"},
      {"\\\\server\\share\\Data\\Patch0.qlp", "\\\\server/share/"},
      {"x.qlp", std::nullopt},
      {"Downloads/x.qlp", std::nullopt},
      {"Downloads/Patch0.qlp", std::nullopt},
      {"game/Data/../Patch0.qlp", std::nullopt},
      {"game/Data/Patch0.qlp/", "game/"},
      {"Data/Data.qlp", std::nullopt},
      // 運 is DF 5C in GBK: its trail byte is no separator where the system reads names in a
      // double-byte code page (platform/FolderPath.h); in a Western one DF is a letter of its own.
      {"games/\xDF\x5C\\Data/Patch0.qlp",
       platform::IsLeadByte('\xDF') ? "games/\xDF\x5C/" : "games/\xDF/"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(journal_format::InstallationFolderOf(row.archive), row.installation) << row.archive;
}

}  // namespace
