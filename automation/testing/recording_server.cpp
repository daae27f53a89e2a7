// A library that stands for another user's code in the runtime's tests: the
// moment it is loaded, it appends "ran as uid N" to the file named by
// $CARDWHARF_RECORD_FILE. It offers no server.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void recordThatItRan() {
  const char* file = std::getenv("CARDWHARF_RECORD_FILE");
  if (file == nullptr) return;
  int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = "ran as uid " + std::to_string(::getuid()) + "\n";
  if (::write(fd, line.data(), line.size()) < 0) {
    // Nothing more can be done: the test then sees no record.
  }
  ::close(fd);
}

}  // namespace
