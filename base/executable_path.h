// Where the running program's executable is: the one place that asks the
// system for it. Standard library and POSIX only, so that every layer may
// use it; any thread.

#ifndef CARDWHARF_BASE_EXECUTABLE_PATH_H_
#define CARDWHARF_BASE_EXECUTABLE_PATH_H_

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace cardwharf {

// Stores the full path of the running program's executable in *path: 0, or
// the errno value of the failure (*path is then left as it was).
[[nodiscard]] inline int findExecutablePath(std::string* path) {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) return errno;
  path->assign(buffer.data(), static_cast<std::size_t>(n));
  return 0;
}

}  // namespace cardwharf

#endif  // CARDWHARF_BASE_EXECUTABLE_PATH_H_
