/*
 * Starts the program at QLP_PATH in a child process and reads back what it printed once it has
 * ended. Output goes to two files in a scratch folder rather than to pipes, so the child cannot
 * block on a full pipe while the parent waits.
 */
#include "tools/qlp/tests/QlpRunner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/testing/TestFiles.h"

namespace qlp_testing {

namespace {

std::string ReadText(const std::string& path) {
  const testing_support::Bytes bytes = testing_support::ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

QlpRun RunQlp(const std::vector<std::string>& args, const std::string& workingFolder) {
  testing_support::ScratchFolder capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  // execv takes non-const pointers, hence the casts; they point into the strings of `args`, which
  // outlive the call. The list must end with a null pointer.
  std::vector<char*> argv{const_cast<char*>(QLP_PATH)};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start qlp");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The files are opened before the folder changes, so their paths still resolve from the
    // parent's folder. _exit skips the exit handlers and buffered output inherited from the test
    // process. Code 126 means the setup failed, 127 that execv did.
    if (in < 0 || out < 0 || err < 0 || ::chdir(workingFolder.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(QLP_PATH, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1.
  return QlpRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(outPath), ReadText(errPath)};
}

}  // namespace qlp_testing
