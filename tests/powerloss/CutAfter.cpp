// cut-after: runs a program and kills it right after its K-th file-changing system call on files
// below a folder, for the power-loss sweep (scripts/test-powerloss.sh).
//
//   cut-after K FOLDER REPORT -- PROGRAM [ARGS...]
//
// The program runs under ptrace, every thread and child followed. A call counts when it succeeds
// and changes something below FOLDER: a write (write, pwrite, writev and their kin), ftruncate and
// truncate, fsync and fdatasync (of a file or a folder), an open that creates or truncates, rename,
// unlink, mkdir, rmdir, link, symlink, fallocate. Calls on other files (the console, the program's
// own patch file) do not count, nor do syncfs and sync_file_range, which change nothing a file
// system below FUSE is ever told of.
//
// With K > 0, when the K-th counted call returns to the kernel's exit stop, the whole process is
// killed with SIGKILL before it runs another instruction, and cut-after waits until every thread
// is gone (a thread inside a FUSE request leaves only once the request is answered), so that
// nothing more reaches the file system afterwards, and until the kernel has let go of the locks
// the program held (on a FUSE file system they may outlive its last thread for a moment, and
// recovery would find the archive still locked). K = 0 never cuts.
//
// REPORT receives one line per counted call, "N NAME PATH" (PATH relative to FOLDER; a rename
// shows "FROM -> TO"; a write adds "@OFFSET+LENGTH"), then a last line: "cut N" when the program
// was cut after call N, or "ended STATUS CALLS" when it ended on its own (STATUS its exit code, or
// 128 + the signal). Exit code: 0 once the report is written, 2 for wrong words, 3 when the program
// could not be run.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

enum class Kind { none, fd, openPath, openAtPath, path, pathAt, twoPaths, twoPathsAt };

struct Call {
  const char* name;
  Kind kind;
};

// What a system call number is, for the calls that count. The numbers come from the C library's
// headers, so calls the architecture lacks (open, rename and unlink on some) are simply left out.
Call Classify(long number) {
  switch (number) {
    case SYS_write:
      return {"write", Kind::fd};
    case SYS_pwrite64:
      return {"pwrite", Kind::fd};
    case SYS_writev:
      return {"writev", Kind::fd};
    case SYS_pwritev:
      return {"pwritev", Kind::fd};
#ifdef SYS_pwritev2
    case SYS_pwritev2:
      return {"pwritev2", Kind::fd};
#endif
    case SYS_ftruncate:
      return {"ftruncate", Kind::fd};
    case SYS_fsync:
      return {"fsync", Kind::fd};
    case SYS_fdatasync:
      return {"fdatasync", Kind::fd};
    case SYS_fallocate:
      return {"fallocate", Kind::fd};
    case SYS_truncate:
      return {"truncate", Kind::path};
#ifdef SYS_open
    case SYS_open:
      return {"open", Kind::openPath};
#endif
#ifdef SYS_creat
    case SYS_creat:
      return {"creat", Kind::openPath};
#endif
    case SYS_openat:
      return {"openat", Kind::openAtPath};
#ifdef SYS_rename
    case SYS_rename:
      return {"rename", Kind::twoPaths};
#endif
    case SYS_renameat:
      return {"rename", Kind::twoPathsAt};
#ifdef SYS_renameat2
    case SYS_renameat2:
      return {"rename", Kind::twoPathsAt};
#endif
#ifdef SYS_unlink
    case SYS_unlink:
      return {"unlink", Kind::path};
#endif
    case SYS_unlinkat:
      return {"unlink", Kind::pathAt};
#ifdef SYS_mkdir
    case SYS_mkdir:
      return {"mkdir", Kind::path};
#endif
    case SYS_mkdirat:
      return {"mkdir", Kind::pathAt};
#ifdef SYS_rmdir
    case SYS_rmdir:
      return {"rmdir", Kind::path};
#endif
#ifdef SYS_link
    case SYS_link:
      return {"link", Kind::twoPaths};
#endif
    case SYS_linkat:
      return {"link", Kind::twoPathsAt};
#ifdef SYS_symlink
    case SYS_symlink:
      return {"symlink", Kind::twoPaths};
#endif
    default:
      return {nullptr, Kind::none};
  }
}

std::string ReadLink(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// A NUL-terminated string of the tracee's memory; empty when it cannot be read.
std::string ReadString(pid_t tid, unsigned long long address) {
  std::string text;
  char chunk[256];
  while (text.size() < PATH_MAX) {
    iovec local{chunk, sizeof chunk};
    iovec remote{reinterpret_cast<void*>(address + text.size()), sizeof chunk};
    const ssize_t n = ::process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
      // The string may end just before an unreadable page: read what is left byte by byte.
      remote.iov_len = local.iov_len = 1;
      if (::process_vm_readv(tid, &local, 1, &remote, 1, 0) != 1) return text;
      if (chunk[0] == '\0') return text;
      text += chunk[0];
      continue;
    }
    const void* end = std::memchr(chunk, '\0', static_cast<std::size_t>(n));
    if (end) return text + std::string(chunk, static_cast<const char*>(end) - chunk);
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// Where a path argument leads, from the tracee's current folder or the folder `dirfd` names.
std::string Resolve(pid_t tid, long long dirfd, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  const std::string proc = "/proc/" + std::to_string(tid);
  const std::string base =
      dirfd == AT_FDCWD ? ReadLink(proc + "/cwd") : ReadLink(proc + "/fd/" + std::to_string(dirfd));
  return base + "/" + path;
}

struct Pending {
  long number = -1;
  unsigned long long args[6] = {};
};

class Tracer {
 public:
  Tracer(long cutAt, std::string folder, FILE* report)
      : cutAt_(cutAt), folder_(std::move(folder)), report_(report) {}

  // Runs the program to its end or its cut; returns the leader's status for the report.
  int Run(char** argv) {
    leader_ = ::fork();
    if (leader_ < 0) return -1;
    if (leader_ == 0) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::raise(SIGSTOP);
      ::execvp(argv[0], argv);
      std::fprintf(stderr, "cut-after: cannot run %s: %s\n", argv[0], std::strerror(errno));
      ::_exit(127);
    }
    int status = 0;
    if (::waitpid(leader_, &status, 0) != leader_ || !WIFSTOPPED(status)) return -1;
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                         PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    ::ptrace(PTRACE_SETOPTIONS, leader_, nullptr, reinterpret_cast<void*>(options));
    known_.insert(leader_);
    ::ptrace(PTRACE_SYSCALL, leader_, nullptr, nullptr);

    int leaderStatus = -1;
    for (;;) {
      const pid_t tid = ::waitpid(-1, &status, __WALL);
      if (tid < 0) {
        if (errno == EINTR) continue;
        break;  // ECHILD: every tracee is gone
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        if (tid == leader_) {
          leaderStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        known_.erase(tid);
        pending_.erase(tid);
        continue;
      }
      if (!WIFSTOPPED(status)) continue;
      const int signal = WSTOPSIG(status);
      int deliver = 0;
      if (signal == (SIGTRAP | 0x80)) {
        OnSyscallStop(tid);
      } else if (signal == SIGTRAP && (status >> 16) != 0) {
        // A clone, fork, vfork or exec event; a new tracee reports its own first stop.
      } else if (signal == SIGSTOP && !known_.count(tid)) {
        known_.insert(tid);  // the first stop of a new thread or child
      } else {
        deliver = signal;
      }
      // After the cut a stopped tracee is resumed too: the pending SIGKILL ends it there.
      ::ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);
    }
    return leaderStatus;
  }

  bool cut() const { return cut_; }
  long counted() const { return counted_; }

  // Waits, up to 5 s, until /proc/locks lists no lock of the program's: its file locks go with the
  // last reference to its open files, which the kernel may drop only after the process is reaped.
  void WaitForLocksReleased() const {
    for (int tries = 0; tries < 500 && HoldsLocks(); ++tries)
      ::usleep(10'000);
  }

 private:
  void OnSyscallStop(pid_t tid) {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0) return;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      Pending& call = pending_[tid];
      call.number = static_cast<long>(info.entry.nr);
      std::memcpy(call.args, info.entry.args, sizeof call.args);
      return;
    }
    if (info.op != PTRACE_SYSCALL_INFO_EXIT) return;
    const auto found = pending_.find(tid);
    if (found == pending_.end()) return;
    const Pending call = found->second;
    pending_.erase(found);
    if (cut_ || info.exit.is_error || info.exit.rval < 0) return;
    const std::string where = Describe(tid, call, info.exit.rval);
    if (where.empty()) return;
    ++counted_;
    std::fprintf(report_, "%ld %s\n", counted_, where.c_str());
    if (cutAt_ > 0 && counted_ == cutAt_) {
      cut_ = true;
      // The thread stays in its exit stop; the kill ends every thread of the process.
      ::kill(leader_, SIGKILL);
      for (pid_t other : known_) {
        if (other != leader_) ::kill(other, SIGKILL);
      }
    }
  }

  // "NAME PATH" for a counted call, empty for one that does not count.
  std::string Describe(pid_t tid, const Pending& call, long long result) {
    const Call what = Classify(call.number);
    const std::string proc = "/proc/" + std::to_string(tid);
    std::string path;
    std::string to;
    switch (what.kind) {
      case Kind::none:
        return {};
      case Kind::fd:
        path = ReadLink(proc + "/fd/" + std::to_string(static_cast<int>(call.args[0])));
        break;
      case Kind::openPath:
      case Kind::openAtPath: {
        // creat always creates; open and openat only with O_CREAT or O_TRUNC.
        const bool isCreat = std::strcmp(what.name, "creat") == 0;
        const unsigned long long flags =
            what.kind == Kind::openAtPath ? call.args[2] : (isCreat ? O_CREAT : call.args[1]);
        if ((flags & (O_CREAT | O_TRUNC)) == 0) return {};
        path = ReadLink(proc + "/fd/" + std::to_string(result));
        break;
      }
      case Kind::path:
        path = Resolve(tid, AT_FDCWD, ReadString(tid, call.args[0]));
        break;
      case Kind::pathAt:
        path = Resolve(tid, static_cast<int>(call.args[0]), ReadString(tid, call.args[1]));
        break;
      case Kind::twoPaths:
        path = Resolve(tid, AT_FDCWD, ReadString(tid, call.args[0]));
        to = Resolve(tid, AT_FDCWD, ReadString(tid, call.args[1]));
        break;
      case Kind::twoPathsAt:
        path = Resolve(tid, static_cast<int>(call.args[0]), ReadString(tid, call.args[1]));
        to = Resolve(tid, static_cast<int>(call.args[2]), ReadString(tid, call.args[3]));
        break;
    }
    path = Normal(path);
    to = Normal(to);
    const bool inside = Below(path) || (!to.empty() && Below(to));
    if (!inside) return {};
    std::string text = std::string(what.name) + " " + Relative(path);
    if (!to.empty()) text += " -> " + Relative(to);
    if (what.kind == Kind::fd && std::strncmp(what.name, "write", 5) == 0) {
      // Where the bytes went: the descriptor's position has moved past them.
      const long long at = Position(tid, static_cast<int>(call.args[0])) - result;
      if (at >= 0) text += " @" + std::to_string(at) + "+" + std::to_string(result);
    } else if (call.number == SYS_pwrite64) {
      text += " @" + std::to_string(call.args[3]) + "+" + std::to_string(result);
    }
    return text;
  }

  // "/./" steps and a trailing "/." dropped, so every path reads the same way.
  static std::string Normal(std::string path) {
    for (std::size_t at; (at = path.find("/./")) != std::string::npos;)
      path.erase(at, 2);
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0)
      path.resize(path.size() - 2);
    return path;
  }

  // The file position of a descriptor of the tracee, -1 when unknown.
  static long long Position(pid_t tid, int fd) {
    const std::string name = "/proc/" + std::to_string(tid) + "/fdinfo/" + std::to_string(fd);
    FILE* info = std::fopen(name.c_str(), "r");
    if (!info) return -1;
    long long position = -1;
    if (std::fscanf(info, "pos: %lld", &position) != 1) position = -1;
    std::fclose(info);
    return position;
  }

  // The folder itself counts too (a flush of it).
  bool Below(const std::string& path) const {
    return path.compare(0, folder_.size(), folder_) == 0 &&
           (path.size() == folder_.size() || path[folder_.size()] == '/');
  }

  std::string Relative(const std::string& path) const {
    if (!Below(path)) return path;
    return path.size() == folder_.size() ? "." : path.substr(folder_.size() + 1);
  }

  long cutAt_;
  std::string folder_;
  FILE* report_;
  pid_t leader_ = -1;
  bool cut_ = false;
  long counted_ = 0;
  std::set<pid_t> known_;
  std::map<pid_t, Pending> pending_;

  // Whether a line of /proc/locks ("1: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF") names the
  // program as the holder.
  bool HoldsLocks() const {
    FILE* locks = std::fopen("/proc/locks", "r");
    if (!locks) return false;
    char line[512];
    bool held = false;
    while (!held && std::fgets(line, sizeof line, locks)) {
      char kind[32], mode[32], access[32];
      long pid = 0;
      if (std::sscanf(line, "%*d: %31s %31s %31s %ld", kind, mode, access, &pid) == 4) {
        held = pid == leader_;
      }
    }
    std::fclose(locks);
    return held;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: cut-after K FOLDER REPORT -- PROGRAM [ARGS...]\n");
    return 2;
  }
  char* end = nullptr;
  const long cutAt = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || cutAt < 0) {
    std::fprintf(stderr, "cut-after: K must be a whole number, not %s\n", argv[1]);
    return 2;
  }
  char folder[PATH_MAX];
  if (!::realpath(argv[2], folder)) {
    std::fprintf(stderr, "cut-after: no folder %s: %s\n", argv[2], std::strerror(errno));
    return 2;
  }
  FILE* report = std::fopen(argv[3], "w");
  if (!report) {
    std::fprintf(stderr, "cut-after: cannot write %s: %s\n", argv[3], std::strerror(errno));
    return 2;
  }
  Tracer tracer(cutAt, folder, report);
  const int status = tracer.Run(argv + 5);
  if (tracer.cut()) tracer.WaitForLocksReleased();
  if (tracer.cut()) {
    std::fprintf(report, "cut %ld\n", tracer.counted());
  } else if (status >= 0) {
    std::fprintf(report, "ended %d %ld\n", status, tracer.counted());
  }
  std::fclose(report);
  return status < 0 && !tracer.cut() ? 3 : 0;
}
