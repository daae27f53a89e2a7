// FileDescriptor: owns one open file descriptor and closes it when it goes.
// Moving hands it over; release() gives it up without closing it. Belongs to
// one thread at a time.

#ifndef CARDWHARF_AUTOMATION_FILE_DESCRIPTOR_H_
#define CARDWHARF_AUTOMATION_FILE_DESCRIPTOR_H_

#include <unistd.h>

#include <utility>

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

  // Gives the descriptor up without closing it; the caller owns it then.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace cardwharf::automation

#endif  // CARDWHARF_AUTOMATION_FILE_DESCRIPTOR_H_
