// Running another program from a test or a benchmark: the one place where
// they fork and exec. runProcess runs a program to its end and collects
// what it wrote; startProcess starts one in the background and
// waitForProcess waits for it and tells how it ended. Programs get an empty
// standard input and the current environment. One thread at a time.

#ifndef CARDWHARF_TESTING_RUN_PROCESS_H_
#define CARDWHARF_TESTING_RUN_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cardwharf::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Runs `argv[0]` with `argv` and waits for it to end. `inChild`, when given,
// runs in the child just before the program starts (to become another user
// or to set a limit, say). Throws std::runtime_error when it cannot start.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::function<void()>& inChild = nullptr);

// How startProcess sets up a program.
struct StartOptions {
  // Where its standard output and standard error go (the same file when
  // both name it); empty: nowhere.
  std::string outFile = {};
  std::string errFile = {};
  // Its standard input and output from and to these descriptors instead
  // (the ends of pipes, say), when given.
  int inFd = -1;
  int outFd = -1;
  // In a process group of its own, so that its children can be stopped
  // with it.
  bool ownGroup = false;
  // Killed when this process ends, however it ends.
  bool dieWithParent = false;
};

// Starts `argv[0]` with `argv` and gives its process id at once. Throws
// std::runtime_error when it cannot fork.
pid_t startProcess(const std::vector<std::string>& argv, const StartOptions& options = {});

// How a program that startProcess started ended.
struct ProcessEnd {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  long peakKb = 0;    // its peak resident memory
};

// Waits for the program `pid` to end.
ProcessEnd waitForProcess(pid_t pid);

// How the program `pid` ended, when it has; nothing while it runs.
std::optional<ProcessEnd> endedProcess(pid_t pid);

}  // namespace cardwharf::testing

#endif  // CARDWHARF_TESTING_RUN_PROCESS_H_
