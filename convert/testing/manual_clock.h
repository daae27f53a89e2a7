// ManualClock: a RunClock for tests that stands still until the test moves
// it, or moves by a fixed step at every reading. For tests only.

#ifndef CARDWHARF_CONVERT_TESTING_MANUAL_CLOCK_H_
#define CARDWHARF_CONVERT_TESTING_MANUAL_CLOCK_H_

#include <chrono>

#include "convert/run_clock.h"

namespace cardwharf::testing {

class ManualClock final : public RunClock {
 public:
  // Added to the time after every reading.
  std::chrono::milliseconds stepPerReading{0};
  int readings = 0;

  time_point now() override {
    ++readings;
    time_point at = now_;
    now_ += stepPerReading;
    return at;
  }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  time_point now_{std::chrono::hours(1)};
};

}  // namespace cardwharf::testing

#endif  // CARDWHARF_CONVERT_TESTING_MANUAL_CLOCK_H_
