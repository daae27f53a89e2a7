// FileDescriptor: owns one open file descriptor and closes it when it goes.
// Every class of automation/ and quillmere/ that holds a descriptor holds it
// in one of these. Moving hands it over; release() gives it up without
// closing it; close() closes it and says whether that went well, for a file
// that was written. Belongs to one thread at a time.

#ifndef CARDWHARF_AUTOMATION_FILE_DESCRIPTOR_H_
#define CARDWHARF_AUTOMATION_FILE_DESCRIPTOR_H_

#include <unistd.h>

#include <utility>

#include "automation/result.h"

namespace cardwharf::automation {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~FileDescriptor() { reset(); }

  // The descriptor, or -1 when none is held.
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes the descriptor; it is gone afterwards whatever the result. The
  // failure of the close (a write that the disk could not take after all).
  [[nodiscard]] Status close() {
    if (::close(std::exchange(fd_, -1)) == 0) return {};
    return Error::fromErrno("close");
  }

  // Gives the descriptor up without closing it; the caller owns it then.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace cardwharf::automation

#endif  // CARDWHARF_AUTOMATION_FILE_DESCRIPTOR_H_
