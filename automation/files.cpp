/*
 * Thin wrappers over the POSIX file calls, each turning a failed call into an Error built from
 * errno right at that call, before anything else can overwrite it. Opens add O_CLOEXEC and hand
 * back a FileDescriptor that closes what it holds; reads and writes retry on EINTR and loop until
 * done. createFileAt and publishFileAt are used in that order: create a new temporary with O_EXCL,
 * then write it, flush it if asked, close it and rename it over the final name, removing the
 * temporary on any failure. The path helpers split at the last slash only.
 */
#include "automation/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/executable_path.h"

namespace cardwharf::automation {

Result<FileDescriptor> openFile(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Error::fromErrno("open");
  return FileDescriptor(fd);
}

Result<FileDescriptor> openFileAt(int folder, const std::string& name, int flags, mode_t mode) {
  int fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Error::fromErrno("openat");
  return FileDescriptor(fd);
}

Status closeFile(FileDescriptor& file) {
  if (int code = file.close(); code != 0) return Error::fromCode(code, "close");
  return {};
}

Result<struct stat> statusOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::fromErrno("fstat");
  return st;
}

Result<struct stat> statusAt(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error::fromErrno("fstatat");
  }
  return st;
}

Result<std::size_t> readSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    Error error = Error::fromErrno("read");
    // Only EINTR is retried; any other error is returned, and a short count is returned as it is,
    // 0 meaning end of file.
    if (error.code() != EINTR) return error;
  }
}

Result<std::string> readAll(int fd, std::size_t most) {
  std::string text;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> got = readSome(fd, buffer, sizeof buffer);
    if (!got) return got.error();
    if (*got == 0) return text;
    // Checked before appending, so the text never grows past `most`: with 10000 bytes, full reads
    // give 4096, 8192, then 1808 more, and 8192 + 1808 = 10000 passes a limit of 10000 but fails
    // one of 9999.
    if (text.size() + *got > most) return Error::fromCode(EFBIG, "read");
    text.append(buffer, *got);
  }
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      Error error = Error::fromErrno("write");
      if (error.code() == EINTR) continue;
      return error;
    }
    // A partial write drops only the bytes written, and the loop sends the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<FileDescriptor> createFileAt(int folder, const std::string& name, mode_t mode) {
  Result<FileDescriptor> file =
      openFileAt(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (!file) return file;
  // The umask may have taken some of `mode`.
  if (::fchmod(file->get(), mode) != 0) {
    Error error = Error::fromErrno("fchmod");
    ::unlinkat(folder, name.c_str(), 0);
    return error;
  }
  return file;
}

Status publishFileAt(FileDescriptor file, int folder, const std::string& temporary,
                     const std::string& name, std::string_view content, bool flush) {
  Status done = writeAll(file.get(), content);
  // The flush is tried only after the whole content was written.
  if (done && flush && ::fsync(file.get()) != 0) done = Error::fromErrno("fsync");
  // The close runs whatever happened before, so the descriptor is always given up; an earlier
  // write or fsync error is kept over a later close error.
  Status closed = closeFile(file);
  if (done) done = closed;
  // The rename comes only after a successful close, so `name` never points at partly written
  // content.
  if (done && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    done = Error::fromErrno("renameat");
  }
  // This also covers a failed rename, which leaves the temporary behind.
  if (!done) ::unlinkat(folder, temporary.c_str(), 0);
  return done;
}

Status makePrivateFolders(const std::string& folder) {
  // Stops the recursion: folderOf of any path ends at "/" or ".".
  if (folder.empty() || folder == "/" || folder == ".") return {};
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::fromCode(ENOTDIR, "stat");
  }
  // Only ENOENT means the folder is missing and worth making; any other stat error, such as
  // ENOTDIR for a path below a file, is returned.
  if (Error error = Error::fromErrno("stat"); error.code() != ENOENT) return error;
  // Parents come first. For "a/b/c" with none there, the recursion reaches "a", makes it, then
  // "a/b", then "a/b/c".
  if (Status parent = makePrivateFolders(folderOf(folder)); !parent) return parent;
  if (::mkdir(folder.c_str(), 0700) != 0) {
    Error error = Error::fromErrno("mkdir");
    if (error.code() == EEXIST) return {};  // made meanwhile by another program
    return error;
  }
  // The umask may have taken some of the owner's own permissions.
  if (::chmod(folder.c_str(), 0700) != 0) return Error::fromErrno("chmod");
  return {};
}

Result<std::string> executablePath() {
  std::string path;
  if (int code = findExecutablePath(&path); code != 0) return Error::fromCode(code, "readlink");
  return path;
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/b" the slash is at 0, so the root "/" is returned rather than an empty string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastPartOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace cardwharf::automation
