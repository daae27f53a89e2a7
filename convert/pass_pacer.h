// PassPacer keeps the window alive while one pass of a run works: the copy
// of the export or the import of its rows.
//
// The pass calls step() between two pieces of its work (a block copied, a
// line handled), with how far it has come. The pacer lets the window handle
// its queued events (repaints, the window manager's questions, the user's
// input) whenever the last time is an event interval ago, and, once the
// pass has worked for the progress delay, follows the pass's status text
// with a blank and the whole percent done, at most once per progress
// interval and only when the figure changes. A pass that ends sooner shows
// no figure. Between two steps the pacer reads the clock once, and does
// nothing more unless an interval is over.
//
// One pacer serves one pass; it holds references to the run's display and
// clock, which must outlive it. Window thread only.

#ifndef CARDWHARF_CONVERT_PASS_PACER_H_
#define CARDWHARF_CONVERT_PASS_PACER_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "convert/run_clock.h"
#include "convert/run_display.h"

namespace cardwharf {

struct Pacing {
  // False: a pass neither lets events through nor shows its progress (the
  // work as it was before the window was kept alive, for measuring).
  bool enabled = true;
  // How long a pass works before the window handles its events again. Half
  // the tenth of a second within which a window is to answer, so that a
  // slow piece of work still leaves room.
  std::chrono::milliseconds eventInterval{50};
  // How long a pass works before its progress shows.
  std::chrono::milliseconds progressDelay{1000};
  // The least time between two changes of the progress shown.
  std::chrono::milliseconds progressInterval{100};
};

class PassPacer {
 public:
  // Starts pacing a pass whose status line reads `status`; the pass's time
  // counts from now.
  PassPacer(RunDisplay& display, RunClock& clock, const Pacing& pacing, std::string status);
  PassPacer(const PassPacer&) = delete;
  PassPacer& operator=(const PassPacer&) = delete;

  // Between two pieces of work: `done` of `total` (bytes) are done.
  void step(std::uint64_t done, std::uint64_t total);

  // `status` followed by a blank and the whole percent that `done` is of
  // `total` (rounded down; 100 when `total` is zero or exceeded).
  [[nodiscard]] static std::string progressText(const std::string& status, std::uint64_t done,
                                                std::uint64_t total);

 private:
  RunDisplay& display_;
  RunClock& clock_;
  const Pacing pacing_;
  const std::string status_;
  const RunClock::time_point start_;
  RunClock::time_point lastEvents_;
  RunClock::time_point lastProgress_{};
  int shownPercent_ = -1;
};

}  // namespace cardwharf

#endif  // CARDWHARF_CONVERT_PASS_PACER_H_
