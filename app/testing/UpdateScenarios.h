// Scenarios of the updater end to end that both front ends play: the console one
// (app/tests/UpdaterConsoleTest.cpp) and the Windows one with its real dialog
// (tests/windows/UpdateScenariosTest.cpp). The rows say what must happen; each runner sets the
// scene its own way and checks what its front end shows.
#pragma once

#include <cstdint>

namespace app_testing {

// The texts of the boxes the scenarios expect, UTF-8.
inline constexpr const char* kGameFolderNotFoundText =
    "没有找到游戏目录,请把更新程序放在游戏安装目录下";
inline constexpr const char* kCloseClientFirstText = "请先关闭客户端再更新";
inline constexpr const char* kFilesMissingText = "文件丢失，请重新安装";
inline constexpr const char* kInvalidUpdateFileText = "无效的更新文件";
inline constexpr const char* kUpdateFailedText = "更新失败，请重新运行更新程序";
// A folder in the way of readme.txt when the update puts the file in place: the system's refusal,
// said around the file's name with the system's own words. POSIX says "Is a directory"; Windows
// refuses a rename over a folder as access denied, in the user's language, so its scenarios put
// the system's message for ERROR_ACCESS_DENIED into kAccessRefusedText's brackets.
inline constexpr const char* kFolderInTheWayOfReadmeText =
    "文件操作失败：readme.txt（Is a directory）";
inline constexpr const char* kAccessRefusedText = "系统拒绝访问文件：";
inline constexpr const char* kWrongVersionText = "更新文件版本不正确";

// The version gate. Every patch leads to kGateNewVersion from its minimum version; the
// installation is at `installed`. A patch applies from its minimum up to, not including, its new
// version, also across a gap of versions it never saw; otherwise it says the versions do not fit
// and changes nothing.
inline constexpr uint32_t kGateNewVersion = 503;

struct VersionGateScenario {
  uint32_t minVersion;
  uint32_t installed;
  bool admitted;
};

inline constexpr VersionGateScenario kVersionGate[] = {
    {502, 501, false}, {502, 502, true}, {502, 503, false}, {500, 499, false},
    {500, 500, true},  {500, 501, true}, {500, 502, true},  {500, 503, false},
};

// Launcher mode. Started by the launcher (the word `word` on its command line), the updater ends
// right after the update with the launcher's exit code (43981), failed entry or not; a refusal ends
// it as in the normal mode. Every row runs a patch from 502 to 503 on an installation whose base
// archive is at 502, prepared as `situation` says.
enum class LauncherSituation {
  plain,
  folderInTheWayOfReadme,  // a folder stands where the patch's readme.txt is to land
  patchArchiveAlreadyNew,  // the patch archive is at 503 already
};
enum class LauncherEnd { launcherExit, cancelled };

struct LauncherScenario {
  const char* name;
  const char* word;
  LauncherSituation situation;
  LauncherEnd end;
  const char* box;  // the one box shown (its text, UTF-8); nullptr for none
  bool updated;     // every file of the patch is in place
};

inline constexpr LauncherScenario kLauncherMode[] = {
    {"an update", "/Launcher", LauncherSituation::plain, LauncherEnd::launcherExit, nullptr, true},
    {"the word in another case and with another first character", "-LAUNCHER",
     LauncherSituation::plain, LauncherEnd::launcherExit, nullptr, true},
    {"an update with a failed entry", "/Launcher", LauncherSituation::folderInTheWayOfReadme,
     LauncherEnd::launcherExit, kFolderInTheWayOfReadmeText, false},
    {"a refusal", "/Launcher", LauncherSituation::patchArchiveAlreadyNew, LauncherEnd::cancelled,
     kWrongVersionText, false},
};

// Refusals: the box (two where the installation has no archive at all), the exit code of a
// cancel, and nothing written but, where the search made it, a fresh patch archive of the base
// archive's version. Every row runs a patch from 502 to 503, either in a folder with no
// installation near it ("elsewhere") or in the game folder.
enum class RefusalScene {
  nothingAnywhere,       // elsewhere; no installation near and no setting
  settingClientRunning,  // elsewhere; the setting names the game folder (base archive at 502,
                         // no patch archive), whose client is running
  settingNoClient,       // the same, without the client's executable
  settingNoArchive,      // elsewhere; the setting names a game folder with a client but no archive
  installedBelowRange,   // in the game folder, base archive at 501
  noPackage,             // in the game folder (base archive at 502), the updater without a package
};

struct ExpectedBox {
  bool notice;       // captioned "Notice", else with the patch's name
  const char* text;  // UTF-8
};

struct RefusalScenario {
  const char* name;
  RefusalScene scene;
  ExpectedBox first;
  ExpectedBox second;  // text nullptr: no second box
  uint32_t created;    // the version of the patch archive the search made; 0: none
};

inline constexpr RefusalScenario kRefusals[] = {
    {"no installation near and no setting",
     RefusalScene::nothingAnywhere,
     {false, kGameFolderNotFoundText},
     {false, nullptr},
     0},
    {"the setting's folder without patch archive while the client runs",
     RefusalScene::settingClientRunning,
     {false, kCloseClientFirstText},
     {false, nullptr},
     0},
    {"the setting's folder without patch archive and without client",
     RefusalScene::settingNoClient,
     {false, kCloseClientFirstText},
     {false, nullptr},
     0},
    {"the setting's folder without any archive",
     RefusalScene::settingNoArchive,
     {true, kFilesMissingText},
     {false, kGameFolderNotFoundText},
     0},
    {"the installed version below the patch's range",
     RefusalScene::installedBelowRange,
     {false, kWrongVersionText},
     {false, nullptr},
     501},
    {"no package behind the program",
     RefusalScene::noPackage,
     {false, kInvalidUpdateFileText},
     {false, nullptr},
     502},
};

// Hostile names: a patch from 502 to 503 brings, beside a file for the patch archive and a plain
// readme.txt, plain files stored under `paths` (one or two; GBK bytes), which the native program
// would write as they are and Windows reads otherwise. Every row is refused by the check before
// the first write, on both builds: the box "无效的更新文件", the exit code of a cancel, and the
// installation (base archive and patch archive at 502, an old readme.txt) byte for byte as before.
struct HostileNameScenario {
  const char* name;
  const char* paths[2];  // the second nullptr when there is one
};

inline constexpr HostileNameScenario kHostileNames[] = {
    // Windows drops trailing dots and blanks: these are the patcher's own files there.
    {"the base archive through a folder with a dot", {"Data./Data.qlp", nullptr}},
    {"the base archive with a dot at its end", {"./Data/Data.qlp.", nullptr}},
    {"the base archive with a blank at its end", {"./Data/Data.qlp ", nullptr}},
    {"the patch archive through a folder with a blank", {"Data /Patch0.qlp", nullptr}},
    {"the journal with a dot at its end", {"./Data/Patch0.qlp.journal.", nullptr}},
    {"a staging name with a blank at its end", {"readme.txt.updating ", nullptr}},
    // One path a file and a folder there: the update could never put the file in place.
    {"a file with a dot, and a file below it", {"Docs/x.", "Docs/x/y.txt"}},
    {"a file with a blank, and a file below it", {"Docs/x ", "Docs/x/y.txt"}},
    // Names Windows cannot hold.
    {"a '?' in a name", {"Docs/what?.txt", nullptr}},
    {"a '*' in a name", {"Docs/a*.txt", nullptr}},
    {"a '|' in a name", {"Docs/a|b.txt", nullptr}},
    {"'<' and '>' in a name", {"Docs/<b>.txt", nullptr}},
    {"a '\"' in a name", {"Docs/\"q\".txt", nullptr}},
    {"a control byte in a name", {"Docs/a\x01.txt", nullptr}},
    {"a name of dots only", {"Docs/...", nullptr}},
};

}  // namespace app_testing
