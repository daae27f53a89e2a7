#include "automation/result.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cardwharf::automation {

Error Error::fromErrno(const char* call) {
  return Error(errno, call, {});
}

std::string Error::text() const {
  if (code_ == 0) return sentence_;
  char buffer[256];
  // The GNU form: gives the words, in `buffer` or in a table of its own.
  return ::strerror_r(code_, buffer, sizeof buffer);
}

void valueOfFailedResult(const Error& error) {
  std::fprintf(stderr, "the value of a failed call was used (%s%s%s)\n", error.call(),
               error.call()[0] != '\0' ? ": " : "", error.text().c_str());
  std::abort();
}

}  // namespace cardwharf::automation
