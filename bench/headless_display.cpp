/*
 * Keeps failure messages and stamps the moments the status shows the texts that bound the
 * cleaner's pass and the import.
 */
#include "bench/headless_display.h"

#include <cstdio>

#include "convert/run_texts.h"
namespace cardwharf::bench {

void HeadlessDisplay::recordFailure(const std::string& message) {
  messages_.push_back(message);
  if (print_) std::fprintf(stderr, "%s\n", message.c_str());
}

void HeadlessDisplay::setStatus(const std::string& text) {
  status_ = text;
  Clock::time_point now = Clock::now();
  if (text == run_texts::kCopying) cleanerStart_ = now;
  if (text == run_texts::kPreparingImport) cleanerEnd_ = now;
  if (text == run_texts::kConverting) importStart_ = now;
  if (text == run_texts::kIdle) importEnd_ = now;
}

double HeadlessDisplay::cleanerSeconds() const {
  // An unset stamp is the zero time point, earlier than any start, so a pass that never started or
  // never finished gives 0.
  if (cleanerEnd_ < cleanerStart_ || cleanerStart_ == Clock::time_point{}) return 0;
  return std::chrono::duration<double>(cleanerEnd_ - cleanerStart_).count();
}

double HeadlessDisplay::importSeconds(Clock::time_point end) const {
  if (importStart_ == Clock::time_point{}) return 0;
  // Without an idle status the import is measured up to `end`.
  Clock::time_point stop = importEnd_ != Clock::time_point{} ? importEnd_ : end;
  return std::chrono::duration<double>(stop - importStart_).count();
}

}  // namespace cardwharf::bench
