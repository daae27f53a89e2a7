#include "convert/pass_pacer.h"

#include <utility>

namespace cardwharf {
namespace {

int wholePercent(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) return 100;
  // done < total, so done * 100 overflows only for sizes beyond 184
  // petabytes; those are scaled down first.
  while (total > UINT64_MAX / 100) {
    total >>= 1;
    done >>= 1;
  }
  return static_cast<int>(done * 100 / total);
}

}  // namespace

PassPacer::PassPacer(RunDisplay& display, RunClock& clock, const Pacing& pacing, std::string status)
    : display_(display),
      clock_(clock),
      pacing_(pacing),
      status_(std::move(status)),
      start_(pacing.enabled ? clock.now() : RunClock::time_point{}),
      lastEvents_(start_) {}

void PassPacer::step(std::uint64_t done, std::uint64_t total) {
  if (!pacing_.enabled) return;
  RunClock::time_point now = clock_.now();
  if (now - start_ >= pacing_.progressDelay &&
      (shownPercent_ < 0 || now - lastProgress_ >= pacing_.progressInterval)) {
    int percent = wholePercent(done, total);
    if (percent != shownPercent_) {
      shownPercent_ = percent;
      lastProgress_ = now;
      display_.setStatus(progressText(status_, done, total));
    }
  }
  if (now - lastEvents_ >= pacing_.eventInterval) {
    display_.processPendingEvents();
    // The events may have taken a while (a repaint, a box of another
    // window): the next interval starts when they are done.
    lastEvents_ = clock_.now();
  }
}

std::string PassPacer::progressText(const std::string& status, std::uint64_t done,
                                    std::uint64_t total) {
  return status + " " + std::to_string(wholePercent(done, total)) + "%";
}

}  // namespace cardwharf
