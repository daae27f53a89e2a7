// BasicFileDescriptor: owns one open file descriptor and closes it when it
// goes. Every class of the program that holds a descriptor holds it in one
// of these: FileDescriptor closes with the system's close(); the engine's
// files close through the FileSystem they were opened on (convert/), so
// that a test can fail that close too.
//
// Moving hands the descriptor over; release() gives it up without closing
// it; close() closes it and gives the errno value of a failed close (0 when
// it went well), for a file that was written. The closing is done by
// `Close`, a callable that takes the descriptor and gives 0 or an errno
// value. Belongs to one thread at a time. Standard library and POSIX only,
// so that every layer may use it.

#ifndef CARDWHARF_BASE_FILE_DESCRIPTOR_H_
#define CARDWHARF_BASE_FILE_DESCRIPTOR_H_

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace cardwharf {

// Closes with the system's close(): 0, or the errno value of the failure.
// Linux lets the descriptor go even when close() fails, so it is never
// closed again.
struct SystemClose {
  int operator()(int fd) const noexcept { return ::close(fd) == 0 ? 0 : errno; }
};

template <typename Close>
class BasicFileDescriptor {
 public:
  BasicFileDescriptor() = default;
  explicit BasicFileDescriptor(int fd, Close close = Close()) : fd_(fd), close_(std::move(close)) {}
  BasicFileDescriptor(const BasicFileDescriptor&) = delete;
  BasicFileDescriptor& operator=(const BasicFileDescriptor&) = delete;
  BasicFileDescriptor(BasicFileDescriptor&& other) noexcept
      : fd_(other.release()), close_(std::move(other.close_)) {}
  BasicFileDescriptor& operator=(BasicFileDescriptor&& other) noexcept {
    if (this != &other) {
      reset(other.release());
      close_ = std::move(other.close_);
    }
    return *this;
  }
  ~BasicFileDescriptor() { reset(); }

  // The descriptor, or -1 when none is held.
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the descriptor held, if any, without a word about how that went,
  // and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) (void)close_(fd_);
    fd_ = fd;
  }

  // Closes the descriptor; none is held afterwards, whatever the result.
  // 0, or the errno value of the failure (EBADF when none was held).
  [[nodiscard]] int close() {
    int fd = std::exchange(fd_, -1);
    return fd >= 0 ? close_(fd) : EBADF;
  }

  // Gives the descriptor up without closing it; the caller owns it then.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
  Close close_;
};

// A descriptor that the system's close() closes.
using FileDescriptor = BasicFileDescriptor<SystemClose>;

}  // namespace cardwharf

#endif  // CARDWHARF_BASE_FILE_DESCRIPTOR_H_
