/*
 * Reads peak memory from getrusage and times a raw read and write copy, opening and closing
 * included.
 */
#include "bench/measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/file_descriptor.h"

namespace cardwharf::bench {

long peakRssKb() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double plainCopy(const std::string& from, std::uint64_t size, std::size_t blockSize,
                 const std::string& folder) {
  std::string to = folder + "/plain-copy";
  auto start = Clock::now();
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  // O_EXCL makes the copy fail rather than overwrite a file already there.
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  bool ok = in && out;
  std::vector<char> block(blockSize);
  for (std::uint64_t left = size; ok && left > 0;) {
    ssize_t n = ::read(in.get(), block.data(), std::min<std::uint64_t>(block.size(), left));
    // End of file before `size` bytes ends the copy as a success; a read error fails it.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = ::write(out.get(), block.data(), static_cast<std::size_t>(n)) == n;
    left -= static_cast<std::uint64_t>(n);
  }
  // The close is timed and checked, since close can report a failed write.
  if (out) ok = out.close() == 0 && ok;
  double took = seconds(Clock::now() - start);
  ::unlink(to.c_str());
  return ok ? took : -1;
}

}  // namespace cardwharf::bench
