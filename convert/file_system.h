// The narrow seam between the conversion engine and the operating system's
// files.
//
// Every call the engine makes on a file goes through a FileSystem, so that a
// test can put a FileSystem in its place that fails any single call. Each
// operation returns 0 on success and an errno value on failure; the POSIX
// implementation is the only place where errno is read. Nothing here throws.
//
// A FileSystem holds no state of its own about the files; descriptors belong
// to the caller, who holds them in FileSystemDescriptors that close them
// through the FileSystem that made them. The engine uses it from one thread
// only.

#ifndef CARDWHARF_CONVERT_FILE_SYSTEM_H_
#define CARDWHARF_CONVERT_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file_descriptor.h"

namespace cardwharf {

// Which file a descriptor or a name stands for: equal identities are the
// same file, whatever names lead to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What stands at a name, the name itself looked at (a symbolic link is not
// followed).
struct DirectoryEntry {
  enum class Kind { missing, regularFile, symbolicLink, other };
  Kind kind = Kind::missing;
  FileIdentity identity;
  bool ownedByUser = false;  // it belongs to the user the program runs as
  bool writableByOwner = false;
};

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // Opens an existing file for reading only. A folder is refused (EISDIR);
  // opening never blocks, not even on a FIFO. On success stores the
  // descriptor in *fd.
  virtual int openForReading(const std::string& path, int* fd) = 0;

  // Which file the open descriptor `fd` is.
  virtual int identify(int fd, FileIdentity* identity) = 0;

  // What stands at `path` now. A name where nothing stands is no failure: it
  // gives Kind::missing.
  virtual int inspect(const std::string& path, DirectoryEntry* entry) = 0;

  // Creates a new file named `prefix`, a dot and six letters or digits,
  // readable and writable by its owner only, for reading and writing. It
  // never follows or reuses anything already at that name. The file is
  // marked as in use for as long as a descriptor of it stays open (this one
  // or a duplicate), so that removeAbandoned leaves it alone. On success
  // stores the full name in *path and the descriptor in *fd.
  virtual int createUnique(const std::string& prefix, std::string* path, int* fd) = 0;

  // Removes the files that createUnique made with `prefix` and whose maker no
  // longer holds them (a program killed before it could remove its file):
  // plain files of this user with such a name and mode 0600. Files in use,
  // and files of other modes or owners, are never touched.
  // Gives 0, or the code of a failure that kept it from looking at all.
  virtual int removeAbandoned(const std::string& prefix) = 0;

  // A second descriptor for the open file `fd`, sharing its position and its
  // in-use mark; it stays valid when `fd` is closed.
  virtual int duplicate(int fd, int* copy) = 0;

  // Reads at most `size` bytes at the current position; *got is 0 at the end.
  virtual int read(int fd, char* buffer, std::size_t size, std::size_t* got) = 0;

  // Reads at most `size` bytes at `offset` without moving the position.
  virtual int readAt(int fd, std::uint64_t offset, char* buffer, std::size_t size,
                     std::size_t* got) = 0;

  // Writes at most `size` bytes; *put says how many were written.
  virtual int write(int fd, const char* buffer, std::size_t size, std::size_t* put) = 0;

  // The file's current size in bytes.
  virtual int size(int fd, std::uint64_t* bytes) = 0;

  // The current read or write position.
  virtual int position(int fd, std::uint64_t* offset) = 0;

  // Closes the descriptor; it is gone afterwards whatever the result.
  virtual int close(int fd) = 0;

  // Gives the file `from` the name `to`, replacing whatever entry `to` was
  // (a file, a symbolic link or a hard link) without writing through it.
  virtual int rename(const std::string& from, const std::string& to) = 0;

  // Removes the name `path`.
  virtual int remove(const std::string& path) = 0;

  // The full path of the running program's executable.
  virtual int executablePath(std::string* path) = 0;
};

// Closes a descriptor through the FileSystem that made it: 0, or the errno
// value of the failure.
class FileSystemClose {
 public:
  FileSystemClose() = default;
  explicit FileSystemClose(FileSystem& fs) : fs_(&fs) {}
  int operator()(int fd) const { return fs_->close(fd); }

 private:
  FileSystem* fs_ = nullptr;
};

// A descriptor made by a FileSystem, which closes it when it goes.
using FileSystemDescriptor = BasicFileDescriptor<FileSystemClose>;

// `fd`, made by `fs`, in an owner that closes it through `fs`.
inline FileSystemDescriptor ownDescriptor(FileSystem& fs, int fd) {
  return FileSystemDescriptor(fd, FileSystemClose(fs));
}

// The FileSystem of the real operating system. It lives as long as the
// program and may be shared.
FileSystem& posixFileSystem();

}  // namespace cardwharf

#endif  // CARDWHARF_CONVERT_FILE_SYSTEM_H_
