// The program's own user-facing texts, as GBK (code page 936) byte strings, the encoding the game's
// players' systems and the original resources use. Each is shown through platform::ShowMessageBox
// or the dialog, which convert them for display. The Unicode text stands beside each one.
#pragma once

namespace texts {

// 解压完毕 (unpacking finished)
inline constexpr char kUnpackFinished[] = "\xBD\xE2\xD1\xB9\xCD\xEA\xB1\xCF";
// 更新完毕 (update finished)
inline constexpr char kUpdateFinished[] = "\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF";
// "处理文件 " (processing file, with one trailing blank)
inline constexpr char kProcessingFile[] = "\xB4\xA6\xC0\xED\xCE\xC4\xBC\xFE ";
// 请先关闭客户端再更新 (close the client first, then update)
inline constexpr char kCloseClientFirst[] =
    "\xC7\xEB\xCF\xC8\xB9\xD8\xB1\xD5\xBF\xCD\xBB\xA7\xB6\xCB\xD4\xD9\xB8\xFC\xD0\xC2";
// 没有找到游戏目录,请把更新程序放在游戏安装目录下 (game folder not found, put the updater into the
// game's installation folder); the comma is ASCII.
inline constexpr char kGameFolderNotFound[] =
    "\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD\xD3\xCE\xCF\xB7\xC4\xBF\xC2\xBC,"
    "\xC7\xEB\xB0\xD1\xB8\xFC\xD0\xC2"
    "\xB3\xCC\xD0\xF2\xB7\xC5\xD4\xDA\xD3\xCE\xCF\xB7\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC\xCF\xC2";
// 文件丢失，请重新安装 (files missing, please reinstall); the comma is full-width.
inline constexpr char kFilesMissing[] =
    "\xCE\xC4\xBC\xFE\xB6\xAA\xCA\xA7\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xB0\xB2\xD7\xB0";
// 没有找到安装目录 (installation folder not found)
inline constexpr char kInstallFolderNotFound[] =
    "\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC";
// 无效的更新文件 (invalid update file)
inline constexpr char kInvalidUpdateFile[] =
    "\xCE\xDE\xD0\xA7\xB5\xC4\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE";
// 无法打开更新文件 (cannot open the update file)
inline constexpr char kCannotOpenUpdateFile[] =
    "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE";
// 无法写入游戏目录，请关闭客户端或以管理员身份运行更新程序 (the game folder cannot be written:
// close the client, or run the updater as administrator); the comma is full-width.
inline constexpr char kInstallationNotWritable[] =
    "\xCE\xDE\xB7\xA8\xD0\xB4\xC8\xEB\xD3\xCE\xCF\xB7\xC4\xBF\xC2\xBC\xA3\xAC"
    "\xC7\xEB\xB9\xD8\xB1\xD5\xBF\xCD\xBB\xA7\xB6\xCB"
    "\xBB\xF2\xD2\xD4\xB9\xDC\xC0\xED\xD4\xB1\xC9\xED\xB7\xDD\xD4\xCB\xD0\xD0\xB8\xFC"
    "\xD0\xC2\xB3\xCC\xD0\xF2";
// 更新文件版本不正确 (update file version not correct)
inline constexpr char kWrongVersion[] =
    "\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE\xB0\xE6\xB1\xBE\xB2\xBB\xD5\xFD\xC8\xB7";
// 更新失败，请重新运行更新程序 (update failed, run the updater again)
inline constexpr char kUpdateFailed[] =
    "\xB8\xFC\xD0\xC2\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xD4\xCB\xD0\xD0\xB8\xFC\xD0"
    "\xC2"
    "\xB3\xCC\xD0\xF2";
// 更新记录已损坏，请重新安装游戏 (the update journal is damaged, please reinstall the game); the
// comma is full-width.
inline constexpr char kJournalDamaged[] =
    "\xB8\xFC\xD0\xC2\xBC\xC7\xC2\xBC\xD2\xD1\xCB\xF0\xBB\xB5\xA3\xAC"
    "\xC7\xEB\xD6\xD8\xD0\xC2\xB0\xB2\xD7\xB0\xD3\xCE\xCF\xB7";
// 另一个游戏目录的更新尚未完成，请先在该目录运行更新程序 (an update of another game folder is not
// finished: run the updater in that folder first); the comma is full-width. Shown when the game's
// data folder is shared, through a link, with another installation whose update was interrupted.
inline constexpr char kOtherInstallationUnfinished[] =
    "\xC1\xED\xD2\xBB\xB8\xF6\xD3\xCE\xCF\xB7\xC4\xBF\xC2\xBC\xB5\xC4\xB8\xFC\xD0\xC2"
    "\xC9\xD0\xCE\xB4\xCD\xEA\xB3\xC9\xA3\xAC"
    "\xC7\xEB\xCF\xC8\xD4\xDA\xB8\xC3\xC4\xBF\xC2\xBC\xD4\xCB\xD0\xD0\xB8\xFC\xD0\xC2"
    "\xB3\xCC\xD0\xF2";
// 游戏文件与本次更新不符，请重新安装游戏： (a game file does not match this update, please
// reinstall the game:), followed by the file's name; full-width comma and colon.
inline constexpr char kWrongBaseFile[] =
    "\xD3\xCE\xCF\xB7\xCE\xC4\xBC\xFE\xD3\xEB\xB1\xBE\xB4\xCE\xB8\xFC\xD0\xC2\xB2\xBB\xB7\xFB\xA3"
    "\xAC"
    "\xC7\xEB\xD6\xD8\xD0\xC2\xB0\xB2\xD7\xB0\xD3\xCE\xCF\xB7\xA3\xBA";
// 内存不足，请关闭其他程序后重新运行更新程序 (not enough memory: close other programs, then run the
// updater again); the comma is full-width.
inline constexpr char kOutOfMemory[] =
    "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3\xA3\xAC"
    "\xC7\xEB\xB9\xD8\xB1\xD5\xC6\xE4\xCB\xFB\xB3\xCC\xD0\xF2\xBA\xF3"
    "\xD6\xD8\xD0\xC2\xD4\xCB\xD0\xD0\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2";
// 磁盘空间不足：本次更新需要 N MB，游戏所在磁盘只有 M MB 可用 (not enough disk space: this update
// needs N MB, the game's disk has only M MB free), put together around the two figures; full-width
// colon and comma.
inline constexpr char kNoRoomNeeds[] =
    "\xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3\xA3\xBA"
    "\xB1\xBE\xB4\xCE\xB8\xFC\xD0\xC2\xD0\xE8\xD2\xAA ";
inline constexpr char kNoRoomDiskHas[] =
    " MB\xA3\xAC\xD3\xCE\xCF\xB7\xCB\xF9\xD4\xDA\xB4\xC5\xC5\xCC\xD6\xBB\xD3\xD0 ";
inline constexpr char kNoRoomFree[] = " MB \xBF\xC9\xD3\xC3";
// 本次更新会删除以下文件（测试模式下不删除）： (this update removes the following files; the test
// mode removes none:), followed by one name a line; full-width brackets and colon.
inline constexpr char kTestModeRemovals[] =
    "\xB1\xBE\xB4\xCE\xB8\xFC\xD0\xC2\xBB\xE1\xC9\xBE\xB3\xFD\xD2\xD4\xCF\xC2"
    "\xCE\xC4\xBC\xFE\xA3\xA8\xB2\xE2\xCA\xD4\xC4\xA3\xCA\xBD\xCF\xC2\xB2\xBB"
    "\xC9\xBE\xB3\xFD\xA3\xA9\xA3\xBA";
// ……共 N 个文件 (... N files in all): the last line of a list cut short, around the count.
inline constexpr char kListMore[] = "\xA1\xAD\xA1\xAD\xB9\xB2 ";
inline constexpr char kListFiles[] = " \xB8\xF6\xCE\xC4\xBC\xFE";
// Tarnwick自动更新 (Tarnwick automatic update): the dialog's caption
inline constexpr char kDialogCaption[] = "Tarnwick\xD7\xD4\xB6\xAF\xB8\xFC\xD0\xC2";
// 更新信息 (update information): the information line's template text
inline constexpr char kInfoTemplate[] = "\xB8\xFC\xD0\xC2\xD0\xC5\xCF\xA2";
// 确定 (OK)
inline constexpr char kOk[] = "\xC8\xB7\xB6\xA8";

// Texts of our own where a text above would send the player the wrong way. Each that ends in a
// colon is followed by the file at fault (as the installation names it), and where the system gave
// a reason, the system's own message in the user's language in full-width brackets （…）.
// Full-width commas and colons.
// 游戏数据文件已损坏，请重新安装游戏： (the game's data file is damaged, reinstall the game:)
inline constexpr char kArchiveDamaged[] =
    "\xD3\xCE\xCF\xB7\xCA\xFD\xBE\xDD\xCE\xC4\xBC\xFE\xD2\xD1\xCB\xF0\xBB\xB5\xA3\xAC\xC7"
    "\xEB\xD6\xD8\xD0\xC2\xB0\xB2\xD7\xB0\xD3\xCE\xCF\xB7\xA3\xBA";
// 另一个更新程序正在运行，请等它结束后再试 (another updater is running: wait for it to end, then
// try again)
inline constexpr char kAnotherUpdateRunning[] =
    "\xC1\xED\xD2\xBB\xB8\xF6\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2\xD5\xFD\xD4\xDA\xD4\xCB\xD0"
    "\xD0\xA3\xAC\xC7\xEB\xB5\xC8\xCB\xFC\xBD\xE1\xCA\xF8\xBA\xF3\xD4\xD9\xCA\xD4";
// 磁盘空间不足，无法写入： (the disk is full, cannot write:)
inline constexpr char kDiskFull[] =
    "\xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3\xA3\xAC\xCE\xDE\xB7\xA8\xD0\xB4\xC8"
    "\xEB\xA3\xBA";
// 系统拒绝访问文件： (the system refuses access to the file:)
inline constexpr char kAccessRefused[] =
    "\xCF\xB5\xCD\xB3\xBE\xDC\xBE\xF8\xB7\xC3\xCE\xCA\xCE\xC4\xBC\xFE\xA3\xBA";
// 路径过长，请把游戏安装到较短的路径下： (the path is too long, install the game under a shorter
// path:)
inline constexpr char kPathTooLong[] =
    "\xC2\xB7\xBE\xB6\xB9\xFD\xB3\xA4\xA3\xAC\xC7\xEB\xB0\xD1\xD3\xCE\xCF\xB7\xB0\xB2\xD7"
    "\xB0\xB5\xBD\xBD\xCF\xB6\xCC\xB5\xC4\xC2\xB7\xBE\xB6\xCF\xC2\xA3\xBA";
// 文件正被其他程序使用： (the file is used by another program:), then in brackets the program:
// 使用它的程序： (the program using it:) and the names, or 无法得知是哪个程序在使用它 (the system
// cannot tell which program uses it).
inline constexpr char kFileHeld[] =
    "\xCE\xC4\xBC\xFE\xD5\xFD\xB1\xBB\xC6\xE4\xCB\xFB\xB3\xCC\xD0\xF2\xCA\xB9\xD3\xC3\xA3"
    "\xBA";
inline constexpr char kHeldBy[] = "\xCA\xB9\xD3\xC3\xCB\xFC\xB5\xC4\xB3\xCC\xD0\xF2\xA3\xBA";
inline constexpr char kHolderUnknown[] =
    "\xCE\xDE\xB7\xA8\xB5\xC3\xD6\xAA\xCA\xC7\xC4\xC4\xB8\xF6\xB3\xCC\xD0\xF2\xD4\xDA\xCA"
    "\xB9\xD3\xC3\xCB\xFC";
// 文件操作失败： (a file operation failed:)
inline constexpr char kFileOperationFailed[] =
    "\xCE\xC4\xBC\xFE\xB2\xD9\xD7\xF7\xCA\xA7\xB0\xDC\xA3\xBA";

// Caption of the one box that does not carry the application title.
inline constexpr char kNoticeCaption[] = "Notice";

}  // namespace texts
