// run_timed: times a program of the Windows build from inside Wine (or Windows), so that every
// figure of scripts/bench-windows.sh pays the same process start and none pays Wine's own.
//
//   run_timed PROGRAM [ARGUMENTS...]
//
// Starts PROGRAM in the current folder and waits until its work is done: until it ends, or until
// it first shows a message box (the test mode ends on one that waits for OK), whichever comes
// first. Every box it shows is answered with OK, so the program then ends on its own; the update
// run with "/Launcher" shows none and closes its dialog itself. Prints the seconds from the start
// to that moment and the program's exit code, and exits with that code (1 when it could not be
// started, 2 on a usage error); each box's text goes to standard error. Whether a box shows is
// looked at every 5 ms.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

#include "app/resources/ResourceIds.h"

namespace {

// Whether the process `id` shows a message box (a visible dialog of the system's class that is
// not the update dialog, which has an information line); the first one found goes to `box`.
bool FindBox(DWORD id, HWND& box) {
  struct Search {
    DWORD id;
    HWND found;
  } search{id, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[16] = {};
        ::GetClassNameW(window, name, 16);
        if (owner == s->id && ::IsWindowVisible(window) && std::wstring(name) == L"#32770" &&
            !::GetDlgItem(window, IDC_INFO_LINE)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  box = search.found;
  return box != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: run_timed PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  std::string commandLine = std::string("\"") + argv[1] + "\"";
  // Quoted only when they must be: the patcher reads its words as they stand ("/test", not
  // "\"/test\"").
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    commandLine +=
        argument.find(' ') == std::string::npos ? " " + argument : " \"" + argument + "\"";
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const auto start = std::chrono::steady_clock::now();
  if (!::CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    std::fprintf(stderr, "run_timed: cannot start %s (Windows error %lu)\n", argv[1],
                 ::GetLastError());
    return 1;
  }
  auto done = start;
  bool workDone = false;
  HWND box = nullptr;
  while (::WaitForSingleObject(info.hProcess, 5) == WAIT_TIMEOUT) {
    if (!FindBox(info.dwProcessId, box)) continue;
    if (!workDone) done = std::chrono::steady_clock::now();
    workDone = true;
    wchar_t text[512] = {};
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      wchar_t line[512] = {};
      if (::GetWindowTextW(child, line, 512) > static_cast<int>(wcslen(text))) wcscpy(text, line);
    }
    char utf8[1536] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    std::fprintf(stderr, "run_timed: box \"%s\" answered with OK\n", utf8);
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
    ::Sleep(50);  // the box goes away before it is looked for again
  }
  if (!workDone) done = std::chrono::steady_clock::now();
  DWORD code = 1;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  std::printf("%.3f %lu\n", std::chrono::duration<double>(done - start).count(), code);
  return static_cast<int>(code);
}
