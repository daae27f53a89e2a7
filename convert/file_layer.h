// The file layer of the conversion engine: the pending file error and the
// byte files that the run and the cleaner work on.
//
// File operations never throw. A failing open, create, read, write, end test
// or close stores its error code (an errno value) as the pending file error,
// replacing any code already pending; later operations go on regardless. A
// check takes the pending code and clears it; zero means that nothing has
// failed since the last check.
//
// A FileLayer and the files made on it belong to one thread. The FileSystem it
// is given must outlive it.

#ifndef CARDWHARF_CONVERT_FILE_LAYER_H_
#define CARDWHARF_CONVERT_FILE_LAYER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/file_system.h"

namespace cardwharf {

class FileLayer {
 public:
  explicit FileLayer(FileSystem& fs) : fs_(fs) {}
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;

  FileSystem& fs() { return fs_; }

  // Stores `code` as the pending file error (zero stores nothing).
  void fail(int code) {
    if (code != 0) pending_ = code;
  }

  // The pending file error, left pending; zero when nothing is pending.
  [[nodiscard]] int pendingError() const { return pending_; }

  // Gives the pending file error and clears it; zero when nothing is pending.
  int takeError() {
    int code = pending_;
    pending_ = 0;
    return code;
  }

 private:
  FileSystem& fs_;
  int pending_ = 0;
};

// An existing file opened for reading only, read in blocks (the export).
class InputFile {
 public:
  explicit InputFile(FileLayer& layer) : layer_(layer) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `name` for reading. An empty name is refused with ENOENT. A file
  // that is still open from before is released first. Failure: the code is
  // pending and the file stays closed.
  void open(const std::string& name);

  bool isOpen() const { return static_cast<bool>(fd_); }

  // The end test: true when the read position has reached the file's current
  // size. A failing test stores its code and counts as the end; so does a
  // file that is not open.
  bool atEnd();

  // Reads at most `size` bytes, but never past the size that the last end
  // test found. Gives the number of bytes read; 0 on failure (code pending)
  // or when nothing is left.
  std::size_t read(char* buffer, std::size_t size);

  // Closes the file; a failure stores its code.
  void close();

  // Closes the file without reporting anything; for leaving a run early.
  void release();

  // True when any operation on this file failed since it was opened.
  bool failed() const { return failed_; }

  // How far the reading has come, for showing progress: the read position
  // and the file's size, as the last end test found them and the reads
  // since then moved them.
  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return size_; }

  // Which file was opened; meaningful once open() succeeded.
  const FileIdentity& identity() const { return identity_; }

 private:
  void fail(int code);
  // What is left to read up to the size the last end test found.
  std::uint64_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }

  FileLayer& layer_;
  FileIdentity identity_;
  FileSystemDescriptor fd_;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// A new file that takes the place of `name` only once it is complete: the
// intermediate file.
//
// The bytes go to a fresh file beside `name`, created with mode 0600 under a
// unique name and marked as in use, so that nothing already at `name` (a
// file, a symbolic or hard link placed there, or the very file being read) is
// opened, emptied or written through. Before it is made, the copies that
// earlier runs left behind when they were killed are removed. close() keeps a
// descriptor from which the copy is read back, so that the import reads
// exactly these bytes and never another run's file of the same name.
// commit() then renames the copy over `name`, unless what stands there is the
// file being copied: then the copy stays private, read back and gone with the
// run, and the file at `name` is left as it is. A copy that is never
// committed is removed again.
class OutputFile {
 public:
  explicit OutputFile(FileLayer& layer) : layer_(layer) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Starts a new file that is to become `name`, a copy of the file `source`.
  // Failure (code pending): the file cannot be made, or what stands at
  // `name` may not be replaced (another user's, a file that its owner may
  // not write, or neither a file nor a symbolic link).
  void create(const std::string& name, const FileIdentity& source);

  // Writes all `size` bytes. False on failure (code pending); after a failure
  // nothing more is written.
  [[nodiscard]] bool write(const char* data, std::size_t size);

  // Ends the writing: closes the new file and keeps a descriptor for reading
  // it back. A failure stores its code.
  void close();

  // Puts the closed copy in place of `name`, or keeps it private when the
  // file at `name` is the source. False on failure (code pending); the copy
  // is then removed.
  [[nodiscard]] bool commit();

  // The descriptor from which the closed copy is read back, for the caller
  // to hold; none when there is none.
  [[nodiscard]] FileSystemDescriptor takeReader();

  // Closes what is still open and removes the copy unless it was committed;
  // reports nothing.
  void discard();

  // True when any operation on this file failed since it was created.
  bool failed() const { return failed_; }

 private:
  void fail(int code);
  // 0 when the copy may take the place of what stands at `name_` now, or
  // stay private beside it (*isSource); else the code to report.
  int checkReplaceable(bool* isSource);

  FileLayer& layer_;
  std::string name_;
  FileIdentity source_;
  std::string temporary_;
  FileSystemDescriptor fd_;
  FileSystemDescriptor reader_;
  bool failed_ = false;
};

}  // namespace cardwharf

#endif  // CARDWHARF_CONVERT_FILE_LAYER_H_
