/*
 * Starts a program with posix_spawn, waits for it to end and returns its exit code with what it
 * printed. Output goes to two files in a scratch folder rather than to pipes, so the program
 * cannot block on a full pipe that nobody reads. The files are read back only after the wait, and
 * the folder goes away when the function returns.
 */
#include "platform/testing/RunProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/testing/TestFiles.h"

extern char** environ;

namespace testing_support {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder,
                     const std::vector<std::string>& environment) {
  ScratchFolder capture;
  const std::string outPath = capture / "out", errPath = capture / "err";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  for (const std::string& extra : environment) {
    // The name keeps its '=', so "HOME=/x" replaces "HOME=/root" but leaves "HOMEPAGE=y" alone.
    std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(extra);
  }
  std::vector<char*> envp;
  // Taken only once env is complete: a later push_back could move the strings and leave these
  // pointers dangling.
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Actions run in the order added, so the capture files are opened before the folder changes and
  // a relative path to them still holds.
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto text = [](const std::string& path) {
    Bytes bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
  };
  result.out = text(outPath);
  result.err = text(errPath);
  return result;
}

}  // namespace testing_support
