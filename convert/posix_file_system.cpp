// FileSystem on POSIX calls. This is the one place where errno becomes the
// error value of the file layer.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "base/executable_path.h"
#include "base/file_descriptor.h"
#include "convert/file_system.h"

namespace cardwharf {
namespace {

int lastError() {
  return errno != 0 ? errno : EIO;
}

// A file made by createUnique is marked as in use by an exclusive flock on
// its open file description, held for as long as any descriptor of it is
// open; the kernel lets go of it when the program ends, however it ends.
// Gives 0, or the code of the failure: EWOULDBLOCK when another holds it.
int lockWithoutWaiting(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : lastError();
}

FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// True when `name` (in `folder`, or relative to the current folder when
// `folder` is AT_FDCWD) still names the file open as `fd`.
bool stillNamed(int folder, const char* name, int fd) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         identityOf(open) == identityOf(named);
}

// The suffix that mkostemp gives: six letters or digits.
bool isUniqueSuffix(std::string_view suffix) {
  if (suffix.size() != 6) return false;
  for (char c : suffix) {
    bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alphanumeric) return false;
  }
  return true;
}

// Removes the file `name` of `folder` if it is a plain file of this user,
// of the mode that createUnique gives, that nobody marks as in use. The lock taken here is held
// until the name is gone, so that no maker can take the file up meanwhile.
void removeIfAbandoned(int folder, const char* name) {
  FileDescriptor file(
      ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return;
  struct stat st;
  if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) == 0600 && lockWithoutWaiting(file.get()) == 0 &&
      stillNamed(folder, name, file.get())) {
    ::unlinkat(folder, name, 0);
  }
}

// A lock that the file system cannot give: the files go unmarked.
bool lockingUnsupported(int code) {
  return code == ENOLCK || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS;
}

constexpr int kCreateAttempts = 100;

class PosixFileSystem final : public FileSystem {
 public:
  int openForReading(const std::string& path, int* fd) override {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again at
    // once, since reads of a regular file never block anyway.
    // A failure closes the file again as `file` goes.
    int opened;
    do {
      opened = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return lastError();
    FileDescriptor file(opened);
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return lastError();
    if (S_ISDIR(st.st_mode)) return EISDIR;
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return lastError();
    *fd = file.release();
    return 0;
  }

  int identify(int fd, FileIdentity* identity) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return lastError();
    *identity = identityOf(st);
    return 0;
  }

  int inspect(const std::string& path, DirectoryEntry* entry) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return lastError();
      *entry = DirectoryEntry{};
      return 0;
    }
    entry->kind = S_ISREG(st.st_mode)   ? DirectoryEntry::Kind::regularFile
                  : S_ISLNK(st.st_mode) ? DirectoryEntry::Kind::symbolicLink
                                        : DirectoryEntry::Kind::other;
    entry->identity = identityOf(st);
    entry->ownedByUser = st.st_uid == ::geteuid();
    entry->writableByOwner = (st.st_mode & S_IWUSR) != 0;
    return 0;
  }

  int createUnique(const std::string& prefix, std::string* path, int* fd) override {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      std::vector<char> name(prefix.begin(), prefix.end());
      const char suffix[] = ".XXXXXX";
      name.insert(name.end(), suffix, suffix + sizeof suffix);  // with its NUL
      // mkostemp creates with O_EXCL and mode 0600: it never follows a link.
      FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
      if (!file) return lastError();
      // Until the lock is taken, another program's removeAbandoned may take
      // the new file for abandoned and remove it: then it holds the lock, or
      // the name is gone, and this name is given up for another (the file
      // is closed as `file` goes).
      int locked = lockWithoutWaiting(file.get());
      if (locked != 0 && !lockingUnsupported(locked)) {
        if (locked == EWOULDBLOCK) continue;
        return locked;
      }
      if (!stillNamed(AT_FDCWD, name.data(), file.get())) continue;
      path->assign(name.data());
      *fd = file.release();
      return 0;
    }
    return EEXIST;
  }

  int removeAbandoned(const std::string& prefix) override {
    std::size_t slash = prefix.rfind('/');
    std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    std::string base = prefix.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return lastError();
    int folderFd = ::dirfd(listing.get());
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(listing.get());
      if (e == nullptr) return errno != 0 ? lastError() : 0;  // the end, or a failed read
      std::string_view name = e->d_name;
      if (name.size() == base.size() + 6 && name.compare(0, base.size(), base) == 0 &&
          isUniqueSuffix(name.substr(base.size()))) {
        removeIfAbandoned(folderFd, e->d_name);
      }
    }
  }

  int duplicate(int fd, int* copy) override {
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return lastError();
    *copy = d;
    return 0;
  }

  int read(int fd, char* buffer, std::size_t size, std::size_t* got) override {
    ssize_t n;
    do {
      n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return lastError();
    *got = static_cast<std::size_t>(n);
    return 0;
  }

  int readAt(int fd, std::uint64_t offset, char* buffer, std::size_t size,
             std::size_t* got) override {
    ssize_t n;
    do {
      n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return lastError();
    *got = static_cast<std::size_t>(n);
    return 0;
  }

  int write(int fd, const char* buffer, std::size_t size, std::size_t* put) override {
    ssize_t n;
    do {
      n = ::write(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return lastError();
    *put = static_cast<std::size_t>(n);
    return 0;
  }

  int size(int fd, std::uint64_t* bytes) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return lastError();
    *bytes = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return 0;
  }

  int position(int fd, std::uint64_t* offset) override {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return lastError();
    *offset = static_cast<std::uint64_t>(at);
    return 0;
  }

  int close(int fd) override {
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    return ::close(fd) != 0 ? lastError() : 0;
  }

  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) != 0 ? lastError() : 0;
  }

  int remove(const std::string& path) override {
    return ::unlink(path.c_str()) != 0 ? lastError() : 0;
  }

  int executablePath(std::string* path) override { return findExecutablePath(path); }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace cardwharf
