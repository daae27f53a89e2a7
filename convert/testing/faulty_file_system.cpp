/*
 * Wraps the POSIX file system so that a test can make chosen calls fail. Each operation first asks
 * injected, which counts the call in calls_ and returns the planned error code; only when that
 * code is 0 does the call go on to posixFileSystem(). failOn sets its plan relative to the calls
 * already made, so a test can set it partway through a run. close is the one operation that always
 * does the real work before it reports a planned code. executablePath can answer with a path the
 * test set instead of the real one.
 */
#include "convert/testing/faulty_file_system.h"

#include <unistd.h>

namespace cardwharf::testing {

void FaultyFileSystem::failOn(FsOp op, int nth, int code, bool lasting) {
  auto i = static_cast<std::size_t>(op);
  // The target counts on from the calls already made. After 3 reads, failOn(read, 2, EIO) sets at
  // to 5, so the fifth read overall fails, which is the second one from now. A later failOn for
  // the same op replaces this plan.
  faults_[i] = Fault{calls_[i] + nth, code, lasting};
}

int FaultyFileSystem::injected(FsOp op) {
  auto i = static_cast<std::size_t>(op);
  // The call is counted before the check, so calls_ includes the calls that were made to fail, and
  // n is the call's 1-based position.
  int n = ++calls_[i];
  const Fault& f = faults_[i];
  // An at of 0 means this op has no planned failure.
  if (f.at == 0) return 0;
  // With lasting set, call number at and every call after it fail. Without it, only that one call
  // fails and later calls reach the real file system again.
  if (n == f.at || (f.lasting && n > f.at)) return f.code;
  return 0;
}

int FaultyFileSystem::openForReading(const std::string& path, int* fd) {
  if (int e = injected(FsOp::openForReading)) return e;
  return posixFileSystem().openForReading(path, fd);
}

int FaultyFileSystem::identify(int fd, FileIdentity* identity) {
  if (int e = injected(FsOp::identify)) return e;
  return posixFileSystem().identify(fd, identity);
}

int FaultyFileSystem::inspect(const std::string& path, DirectoryEntry* entry) {
  if (int e = injected(FsOp::inspect)) return e;
  return posixFileSystem().inspect(path, entry);
}

int FaultyFileSystem::createUnique(const std::string& prefix, std::string* path, int* fd) {
  if (int e = injected(FsOp::createUnique)) return e;
  return posixFileSystem().createUnique(prefix, path, fd);
}

int FaultyFileSystem::removeAbandoned(const std::string& prefix) {
  if (int e = injected(FsOp::removeAbandoned)) return e;
  return posixFileSystem().removeAbandoned(prefix);
}

int FaultyFileSystem::duplicate(int fd, int* copy) {
  if (int e = injected(FsOp::duplicate)) return e;
  return posixFileSystem().duplicate(fd, copy);
}

int FaultyFileSystem::read(int fd, char* buffer, std::size_t size, std::size_t* got) {
  if (int e = injected(FsOp::read)) return e;
  return posixFileSystem().read(fd, buffer, size, got);
}

int FaultyFileSystem::readAt(int fd, std::uint64_t offset, char* buffer, std::size_t size,
                             std::size_t* got) {
  if (int e = injected(FsOp::readAt)) return e;
  return posixFileSystem().readAt(fd, offset, buffer, size, got);
}

int FaultyFileSystem::write(int fd, const char* buffer, std::size_t size, std::size_t* put) {
  if (int e = injected(FsOp::write)) return e;
  return posixFileSystem().write(fd, buffer, size, put);
}

int FaultyFileSystem::size(int fd, std::uint64_t* bytes) {
  if (int e = injected(FsOp::size)) return e;
  return posixFileSystem().size(fd, bytes);
}

int FaultyFileSystem::position(int fd, std::uint64_t* offset) {
  if (int e = injected(FsOp::position)) return e;
  return posixFileSystem().position(fd, offset);
}

int FaultyFileSystem::close(int fd) {
  // The descriptor is closed even when the call is made to fail, as Linux
  // does, so that no test leaks one.
  int e = injected(FsOp::close);
  // The real result is returned only when no failure is planned, so a planned code takes the place
  // of any real error.
  int real = posixFileSystem().close(fd);
  return e != 0 ? e : real;
}

int FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (int e = injected(FsOp::rename)) return e;
  return posixFileSystem().rename(from, to);
}

int FaultyFileSystem::remove(const std::string& path) {
  if (int e = injected(FsOp::remove)) return e;
  return posixFileSystem().remove(path);
}

int FaultyFileSystem::executablePath(std::string* path) {
  if (int e = injected(FsOp::executablePath)) return e;
  // A path set by setExecutablePath replaces the real lookup, but a planned failure is still
  // checked first.
  if (exe_) {
    *path = *exe_;
    return 0;
  }
  return posixFileSystem().executablePath(path);
}

}  // namespace cardwharf::testing
