// What the benchmarks measure with: seconds from the steady clock, the
// process's peak memory, and the plain copy of a file that the cleaner is
// held to. Written here apart from the code the benchmarks measure. Any
// thread.

#ifndef CARDWHARF_BENCH_MEASURE_H_
#define CARDWHARF_BENCH_MEASURE_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace cardwharf::bench {

using Clock = std::chrono::steady_clock;

// `d` in seconds.
inline double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// `amount` a second over `seconds`; 0 when no time was measured.
inline double rate(double amount, double seconds) {
  return seconds > 0 ? amount / seconds : 0;
}

// `a` over `b`; 0 when `b` is not a figure.
inline double ratio(double a, double b) {
  return b > 0 ? a / b : 0;
}

// Peak resident memory of this process so far, in kB.
long peakRssKb();

// Copies the first `size` bytes of `from` (its size when the measurement
// began, so that a file that grows or never ends is not followed) in blocks
// of `blockSize` into a new file in `folder`, nothing else, and removes the
// copy again. Gives the seconds it took, or a negative number when it
// failed.
double plainCopy(const std::string& from, std::uint64_t size, std::size_t blockSize,
                 const std::string& folder);

}  // namespace cardwharf::bench

#endif  // CARDWHARF_BENCH_MEASURE_H_
