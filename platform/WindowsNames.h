// What a stored relative path (from a package or an archive) means as a file below a folder on
// Windows. Both builds judge names by this one reading, so the native program accepts and refuses
// exactly the names the Windows program does, and a name never turns out on Windows to be another
// file than the checks took it for.
//
// How Windows reads a path (the byte interfaces, code page 936, which the stored names are
// written in):
//  - '/' and '\' both separate folders; a double-byte character (a lead byte 0x81-0xFE and the
//    trail byte after it, 0x40-0x7E or 0x80-0xFE) is one character, even where its trail byte is
//    0x5C ('\') or 0x7C ('|');
//  - empty and "." components are dropped, ".." goes up a folder;
//  - a component loses its trailing dots and blanks: "Data./Data.qlp", "Data/Data.qlp." and
//    "Data/Data.qlp " all name Data/Data.qlp (Windows drops all of them from the last component
//    and one dot from the others, a FAT volume all of them everywhere: the reading here drops all,
//    which can only join names that Windows keeps apart, never split names it joins);
//  - letter case does not matter.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Why Windows cannot take a relative path as a file below the folder it is applied to.
enum class WindowsNameFault {
  none,
  noFileName,         // empty, ends in a separator, or its last component is "."
  leavesFolder,       // a ".." component: the file would land outside the folder
  driveOrStream,      // a ':' (a drive, or an alternate data stream of a file)
  shareOrDevicePath,  // two separators in front: a network share or a device
  deviceName,         // a component CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 (see SafePath.h)
  reservedCharacter,  // one of < > " | ? * in a name
  controlByte,        // a byte 0x01-0x1F in a name
  dotsAndBlanksOnly,  // a component such as "...", " " or ". ": nothing is left once Windows
                      // drops its trailing dots and blanks
  brokenCharacter,    // a lead byte whose trail byte is missing: code page 936 would take the
                      // next byte with it ('/', '.' or whatever follows), another file than the
                      // bytes name elsewhere
};

struct WindowsPath {
  WindowsNameFault fault = WindowsNameFault::none;
  // With no fault: the file the path names, as a key. Components joined by '/', empty and "."
  // components dropped, trailing dots and blanks dropped, the ASCII letters a-z upper-cased byte
  // by byte (a trail byte among them too, as the archive's names are: this joins a few names
  // Windows keeps apart, never the reverse). Two paths with one key are one file on Windows.
  std::string key;
};

// How Windows reads `relativePath` below a folder. The ".." components and device names are also
// looked for at every '\' byte, as a single-byte code page would split the name there.
WindowsPath ReadWindowsPath(std::string_view relativePath);

// The fault in words, for a message that names the file: "holds one of < > \" | ? *".
std::string_view DescribeFault(WindowsNameFault fault);

// True when a component of `relativePath` other than "." and ".." ends in a dot or a blank:
// Windows drops them, so the file lands under a shorter name than the one given.
bool HasTrailingDotOrBlank(std::string_view relativePath);

// True when `component` has the form of the short (8.3) name Windows may give a long name: a base
// of at most 8 bytes ending in '~' and digits, and at most one dot with at most 3 bytes behind it
// ("PATCH0~1.JOU", "README~12"). Such a name may mean another file of its folder than itself.
bool LooksLikeShortName(std::string_view component);

}  // namespace platform
