/*
 * Gives the program one RunClock that reads std::chrono::steady_clock, created on first use and
 * kept until exit.
 */
#include "convert/run_clock.h"

namespace cardwharf {
namespace {

class SteadyRunClock final : public RunClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

RunClock& steadyRunClock() {
  static SteadyRunClock clock;
  return clock;
}

}  // namespace cardwharf
