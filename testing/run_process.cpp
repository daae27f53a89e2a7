#include "testing/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace cardwharf::testing {
namespace {

// In a child: opens `path` (or /dev/null when empty) as descriptor `target`.
void redirect(const std::string& path, int target) {
  int fd = path.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(126);
}

// In a child: the program itself, or status 127 when it cannot be started.
[[noreturn]] void execute(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Reads `out` and `err` to their ends into `result`, both at once, so that
// neither pipe fills up while the other is read.
void collect(int out, int err, ProcessResult& result) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::function<void()>& inChild) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (inChild) inChild();
    execute(argv);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProcessResult result;
  collect(out[0], err[0], result);
  ProcessEnd end = waitForProcess(pid);
  result.exitCode = end.exitCode;
  result.signal = end.signal;
  return result;
}

pid_t startProcess(const std::vector<std::string>& argv, const StartOptions& options) {
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.ownGroup) ::setpgid(0, 0);
    if (options.dieWithParent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(126);  // the parent is gone already
    }
    int in = options.inFd >= 0 ? options.inFd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(in, 0);
    if (options.outFd >= 0) {
      ::dup2(options.outFd, 1);
    } else {
      redirect(options.outFile, 1);
    }
    if (options.outFd < 0 && options.errFile == options.outFile) {
      ::dup2(1, 2);
    } else {
      redirect(options.errFile, 2);
    }
    execute(argv);
  }
  // Also from here, so that the group is there at once for whoever stops it.
  if (options.ownGroup) ::setpgid(pid, pid);
  return pid;
}

namespace {

// Waits for `pid` with `flags`; nothing when it has not ended (WNOHANG).
std::optional<ProcessEnd> reap(pid_t pid, int flags) {
  int status = 0;
  struct rusage usage {};
  pid_t done;
  do {
    done = ::wait4(pid, &status, flags, &usage);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return std::nullopt;
  ProcessEnd end;
  if (done != pid) return end;
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.peakKb = usage.ru_maxrss;
  return end;
}

}  // namespace

ProcessEnd waitForProcess(pid_t pid) {
  return *reap(pid, 0);
}

std::optional<ProcessEnd> endedProcess(pid_t pid) {
  return reap(pid, WNOHANG);
}

}  // namespace cardwharf::testing
