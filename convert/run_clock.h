// RunClock: the time as a conversion run reads it, to pace how often the
// window gets its events and its progress during the two passes.
//
// The program uses steadyRunClock(), the system's monotonic clock; a test
// gives a clock it moves itself, so that a run's pacing can be followed
// without waiting. A run reads its clock on the window's thread only.

#ifndef CARDWHARF_CONVERT_RUN_CLOCK_H_
#define CARDWHARF_CONVERT_RUN_CLOCK_H_

#include <chrono>

namespace cardwharf {

class RunClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  RunClock() = default;
  RunClock(const RunClock&) = delete;
  RunClock& operator=(const RunClock&) = delete;
  virtual ~RunClock() = default;

  // The time now; never earlier than the time given before.
  [[nodiscard]] virtual time_point now() = 0;
};

// The system's monotonic clock; lives as long as the program.
RunClock& steadyRunClock();

}  // namespace cardwharf

#endif  // CARDWHARF_CONVERT_RUN_CLOCK_H_
