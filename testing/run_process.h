// Runs a program for a test and collects what it wrote and how it ended.
// For tests only.

#ifndef CARDWHARF_TESTING_RUN_PROCESS_H_
#define CARDWHARF_TESTING_RUN_PROCESS_H_

#include <functional>
#include <string>
#include <vector>

namespace cardwharf::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv[0]` with `argv`, standard input empty, in the current
// environment; waits for it to end. `inChild`, when given, runs in the child
// just before the program starts (to become another user, say).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::function<void()>& inChild = nullptr);

}  // namespace cardwharf::testing

#endif  // CARDWHARF_TESTING_RUN_PROCESS_H_
