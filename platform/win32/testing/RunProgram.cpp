// RunProgram on Windows: CreateProcessA with the standard output and error sent to files.
#include "platform/testing/RunProgram.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/testing/TestFiles.h"
#include "platform/win32/Win32Handles.h"

namespace testing_support {
namespace {

using platform::win32::UniqueHandle;

// One argument as the C run-time's command-line parser reads it back.
std::string Quote(const std::string& argument) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal to the parser except in front of a quote, so they are held back
    // until the next character is known. One backslash and a quote become three backslashes and a
    // quote: two read back as one, the third escapes the quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows here, so trailing backslashes are doubled to keep the last one from
  // escaping it.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

UniqueHandle InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable; without it the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle file(::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw std::runtime_error("cannot open " + path);
  return file;
}

// This process's environment with `extra` settings replacing those of the same name, as the
// NUL-separated block CreateProcessA takes.
std::string EnvironmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::string> settings;
  if (char* block = ::GetEnvironmentStringsA()) {
    for (const char* at = block; *at; at += std::strlen(at) + 1)
      settings.emplace_back(at);
    ::FreeEnvironmentStringsA(block);
  }
  for (const std::string& setting : extra) {
    // The name keeps its '=', so that PATH=x replaces PATH but leaves PATHEXT alone. The
    // comparison below ignores case, as Windows does for these names.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(settings, [&](const std::string& s) {
      return _strnicmp(s.c_str(), name.c_str(), name.size()) == 0;
    });
    settings.push_back(setting);
  }
  std::string out;
  for (const std::string& s : settings)
    out.append(s).push_back('\0');
  // An empty string ends the block: A=1 and B=2 become A=1, NUL, B=2, NUL, NUL.
  out.push_back('\0');
  return out;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder,
                     const std::vector<std::string>& environment) {
  ScratchFolder capture;
  // Output goes to files rather than pipes, so the child can't stall on a full pipe while this
  // process does nothing but wait for it to end.
  const std::string outPath = capture / "out", errPath = capture / "err";
  RunResult result;
  {
    // This scope closes the three handles before the captured files are read back. Reading from
    // NUL gives the child an immediate end of input.
    UniqueHandle in = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
    UniqueHandle out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    UniqueHandle err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);

    // The program's own name comes first, since the child takes the first item as argv[0].
    std::string commandLine = Quote(program);
    for (const std::string& a : arguments) {
      commandLine.push_back(' ');
      commandLine += Quote(a);
    }
    std::string env = EnvironmentBlock(environment);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION info{};
    // Under a loaded Wine a start is now and then refused for no reason of the program's; it is
    // tried again a few times before the test is told.
    DWORD error = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      // The waits before the second, third and fourth tries are 500, 1000 and 2000 ms.
      if (attempt > 0) ::Sleep(250u << attempt);
      if (::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                           env.data(), workingFolder.c_str(), &startup, &info)) {
        error = 0;
        break;
      }
      error = ::GetLastError();
    }
    if (error != 0) {
      throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) +
                               ")");
    }
    // Both handles belong to the caller once the start succeeds; these owners close them, and must
    // not be set up before the error check above.
    UniqueHandle process(info.hProcess), thread(info.hThread);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    // The code is unsigned in the system's terms, so a crash such as 0xC0000005 comes out
    // negative.
    result.exitCode = ::GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
  }
  auto text = [](const std::string& path) {
    Bytes bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
  };
  result.out = text(outPath);
  result.err = text(errPath);
  return result;
}

}  // namespace testing_support
