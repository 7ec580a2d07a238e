// The table of stored paths and what each means on Windows, shared by the test of the reading
// itself (both builds) and the Windows build's test that the system lands every accepted path
// where the reading says.
#pragma once

#include <string>
#include <vector>

#include "platform/WindowsNames.h"

namespace testing_support {

struct WindowsNameRow {
  const char* name;  // what the row shows, for the failure message
  std::string path;  // the stored path, GBK bytes
  platform::WindowsNameFault fault;
  std::string key;  // with no fault: the file it means
  // Windows itself lands the path on `key`. False where the reading joins names that Windows
  // keeps apart on an NTFS volume (a folder ending in a blank or in two dots, a character whose
  // trail byte is a small letter), which is the safe direction.
  bool exactOnWindows = true;
};

inline std::vector<WindowsNameRow> WindowsNameRows() {
  using F = platform::WindowsNameFault;
  return {
      // Names the game uses, and their spellings.
      {"a plain file", "readme.txt", F::none, "README.TXT"},
      {"folders with '/'", "Data/Item/Item.dat", F::none, "DATA/ITEM/ITEM.DAT"},
      {"folders with '\\'", "Data\\Item\\Item.dat", F::none, "DATA/ITEM/ITEM.DAT"},
      {"through \"./\"", "./Data/Patch0.qlp", F::none, "DATA/PATCH0.QLP"},
      {"a leading and a doubled separator", "/Data//patch0.qlp", F::none, "DATA/PATCH0.QLP"},
      {"a blank inside", "Sound/my song.wav", F::none, "SOUND/MY SONG.WAV"},
      {"a leading blank, which Windows keeps", "Docs/ lead.txt", F::none, "DOCS/ LEAD.TXT"},
      {"dots inside and in front", "a..b/..c/.hidden", F::none, "A..B/..C/.HIDDEN"},
      {"a device name inside a longer name", "CONSOLE.txt", F::none, "CONSOLE.TXT"},
      {"COM10, NULL, xCON", "COM10/NULL/xCON", F::none, "COM10/NULL/XCON"},
      {"DEL is allowed", "Docs/\x7F.txt", F::none, "DOCS/\x7F.TXT"},
      {"a short name's form (judged by the check, not here)", "Data/PATCH0~1.JOU", F::none,
       "DATA/PATCH0~1.JOU"},
      // Trailing dots and blanks: Windows drops them.
      {"the base archive by a folder with a dot", "Data./Data.qlp", F::none, "DATA/DATA.QLP"},
      {"the base archive with a dot", "./Data/Data.qlp.", F::none, "DATA/DATA.QLP"},
      {"the base archive with a blank", "./Data/Data.qlp ", F::none, "DATA/DATA.QLP"},
      {"dots and blanks at the end", "Docs/x. . ..", F::none, "DOCS/X"},
      {"a file with a dot, the folder of another", "Docs/x.", F::none, "DOCS/X"},
      {"a staging name with a dot", "Docs/a.txt.updating.", F::none, "DOCS/A.TXT.UPDATING"},
      {"two dots ending a name", "Docs/d..", F::none, "DOCS/D"},
      {"a folder ending in a blank", "Data /Data.qlp", F::none, "DATA/DATA.QLP", false},
      {"a folder ending in two dots", "Data../Data.qlp", F::none, "DATA/DATA.QLP", false},
      // GBK: a double-byte character is one, whatever its trail byte.
      {"GBK names", "\xCE\xC4\xB5\xB5/\xCB\xB5\xC3\xF7.txt", F::none,
       "\xCE\xC4\xB5\xB5/\xCB\xB5\xC3\xF7.TXT"},  // 文档/说明.txt
      {"GBK with a trail byte '\\'", "\xDF\x5C\xD0\xD0/a.txt", F::none,
       "\xDF\x5C\xD0\xD0/A.TXT"},  // 運行/a.txt: one folder
      {"GBK with a trail byte '|'", "Docs/\x81\x7C.txt", F::none, "DOCS/\x81\x7C.TXT"},
      {"GBK ending in a dot", "Docs/\xCB\xB5.", F::none, "DOCS/\xCB\xB5"},
      {"a trail byte among a-z is upper-cased like a letter", "\xC4\x61", F::none, "\xC4\x41",
       false},
      // No file name.
      {"empty", "", F::noFileName, ""},
      {"a trailing '/'", "Docs/", F::noFileName, ""},
      {"a trailing '\\'", "Docs\\", F::noFileName, ""},
      {"last component \".\"", "Docs/.", F::noFileName, ""},
      {"\".\" alone", ".", F::noFileName, ""},
      // Out of the folder, drives, streams, shares.
      {"\"..\"", "../x.txt", F::leavesFolder, ""},
      {"\"..\" between '\\'", "a\\..\\..\\b", F::leavesFolder, ""},
      {"\"..\" behind a trail byte '\\' (a single-byte code page splits there)",
       "\x81\\..\\Data\\Data.qlp", F::leavesFolder, ""},
      {"a drive", "C:x", F::driveOrStream, ""},
      {"a stream", "Data/a.txt:stream", F::driveOrStream, ""},
      {"a network share", "\\\\srv\\share\\x", F::shareOrDevicePath, ""},
      {"a network share with '/'", "//srv/x", F::shareOrDevicePath, ""},
      // Devices.
      {"CON", "CON", F::deviceName, ""},
      {"con.txt", "con.txt", F::deviceName, ""},
      {"NUL with a blank before the extension", "NUL .txt", F::deviceName, ""},
      {"aux with a dot", "Docs/aux.", F::deviceName, ""},
      {"COM1 with a blank", "Docs/COM1 ", F::deviceName, ""},
      {"LPT9 as a folder", "Devices/LPT9/x.dat", F::deviceName, ""},
      {"prn with two extensions", "prn.tar.gz", F::deviceName, ""},
      {"CON behind a trail byte '\\'", "\x81\\CON", F::deviceName, ""},
      // Characters Windows does not allow.
      {"'?'", "Docs/a?.txt", F::reservedCharacter, ""},
      {"'*'", "Docs/a*b", F::reservedCharacter, ""},
      {"'|'", "Docs/a|b", F::reservedCharacter, ""},
      {"'<'", "a<b", F::reservedCharacter, ""},
      {"'>'", "a>b", F::reservedCharacter, ""},
      {"'\"'", "say\"hi\".txt", F::reservedCharacter, ""},
      {"a line break", "Sound/two\nlines.wav", F::controlByte, ""},
      {"an escape", "Sound/\x1B[2J.wav", F::controlByte, ""},
      {"a tab", "Docs/a\tb", F::controlByte, ""},
      {"0x01", "\x01", F::controlByte, ""},
      // Nothing left once the dots and blanks go.
      {"three dots", "Docs/...", F::dotsAndBlanksOnly, ""},
      {"a blank", "Docs/ ", F::dotsAndBlanksOnly, ""},
      {"a dot and a blank as a folder", "Docs/. /x", F::dotsAndBlanksOnly, ""},
      {"three dots and a blank as a folder", "... /x", F::dotsAndBlanksOnly, ""},
      // Lead bytes without their trail byte.
      {"a lead byte before a dot", "x\xE9.txt", F::brokenCharacter, ""},
      {"a lead byte at the end", "Docs/\xDF", F::brokenCharacter, ""},
      {"a lead byte before '/'", "\xDF/x", F::brokenCharacter, ""},
      {"COM and a superscript one (in a single-byte code page)", "COM\xB9", F::brokenCharacter, ""},
  };
}

}  // namespace testing_support
