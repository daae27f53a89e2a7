/*
 * Reads an existing file up to the size its last end test found, and writes a new file into a
 * private, uniquely named copy that replaces the target name only when committed. Every call goes
 * through the layer's FileSystem. Each failure sets the object's own failed_ flag and also becomes
 * the layer's pending error. An OutputFile is used as create, write, close, commit, then
 * takeReader; discard, also run by the destructor, removes any copy not yet committed.
 */
#include "convert/file_layer.h"

#include <cerrno>
#include <utility>

namespace cardwharf {

void InputFile::fail(int code) {
  failed_ = true;
  layer_.fail(code);
}

void InputFile::open(const std::string& name) {
  release();
  failed_ = false;
  // With size_ at zero, remaining() is zero, so a read before the first end test gives 0 without
  // failing.
  position_ = size_ = 0;
  if (name.empty()) {
    fail(ENOENT);
    return;
  }
  int fd = -1;
  if (int code = layer_.fs().openForReading(name, &fd); code != 0) {
    fail(code);
    return;
  }
  // The descriptor is owned before identify runs, so release() can close it if identify fails.
  fd_ = ownDescriptor(layer_.fs(), fd);
  if (int code = layer_.fs().identify(fd_.get(), &identity_); code != 0) {
    release();
    fail(code);
  }
}

bool InputFile::atEnd() {
  if (!fd_) {
    fail(EBADF);
    return true;
  }
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  if (int code = layer_.fs().size(fd_.get(), &size); code != 0) {
    fail(code);
    return true;
  }
  if (int code = layer_.fs().position(fd_.get(), &position); code != 0) {
    fail(code);
    return true;
  }
  // Both values are refreshed together. For a 3-byte file at position 0, remaining() is 3 and the
  // result is false; after reading 3 bytes it is 0 and the result is true.
  position_ = position;
  size_ = size;
  return remaining() == 0;
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  if (!fd_) {
    fail(EBADF);
    return 0;
  }
  // The request is capped at what the last end test left. For example, an 8-byte request at
  // position 0 of a 3-byte file becomes 3.
  if (remaining() < size) size = static_cast<std::size_t>(remaining());
  if (size == 0) return 0;
  std::size_t got = 0;
  if (int code = layer_.fs().read(fd_.get(), buffer, size, &got); code != 0) {
    fail(code);
    return 0;
  }
  position_ += got;
  return got;
}

void InputFile::close() {
  if (!fd_) return;
  if (int code = fd_.close(); code != 0) fail(code);
}

void InputFile::release() {
  fd_.reset();
}

void OutputFile::fail(int code) {
  failed_ = true;
  layer_.fail(code);
}

int OutputFile::checkReplaceable(bool* isSource) {
  DirectoryEntry entry;
  if (int code = layer_.fs().inspect(name_, &entry); code != 0) return code;
  *isSource = entry.kind == DirectoryEntry::Kind::regularFile && entry.identity == source_;
  switch (entry.kind) {
    case DirectoryEntry::Kind::missing:
      return 0;
    case DirectoryEntry::Kind::symbolicLink:
      // A link of this user may be replaced because rename swaps the link itself, never its
      // target.
      return entry.ownedByUser ? 0 : EACCES;
    case DirectoryEntry::Kind::regularFile:
      if (*isSource) return 0;
      return entry.ownedByUser && entry.writableByOwner ? 0 : EACCES;
    case DirectoryEntry::Kind::other:
      return EEXIST;
  }
  // This is reached only for a kind value outside the four listed.
  return EINVAL;
}

void OutputFile::create(const std::string& name, const FileIdentity& source) {
  // Removes the uncommitted copy from an earlier create before the fields are overwritten.
  discard();
  failed_ = false;
  name_ = name;
  source_ = source;
  // Best effort: a folder that cannot be listed keeps what is in it.
  (void)layer_.fs().removeAbandoned(name_);
  bool isSource = false;
  // The check runs before creating, so a refused name leaves no new file behind.
  if (int code = checkReplaceable(&isSource); code != 0) {
    fail(code);
    return;
  }
  int fd = -1;
  if (int code = layer_.fs().createUnique(name, &temporary_, &fd); code != 0) {
    // Cleared so that discard never removes a name this object did not make.
    temporary_.clear();
    fail(code);
    return;
  }
  fd_ = ownDescriptor(layer_.fs(), fd);
}

bool OutputFile::write(const char* data, std::size_t size) {
  if (failed_) return false;
  if (!fd_) {
    fail(EBADF);
    return false;
  }
  // Partial writes are looped. For example, writing 3 bytes may put 2 and then 1.
  while (size > 0) {
    std::size_t put = 0;
    if (int code = layer_.fs().write(fd_.get(), data, size, &put); code != 0) {
      fail(code);
      return false;
    }
    if (put == 0) {  // a regular file that takes nothing is full
      fail(ENOSPC);
      return false;
    }
    data += put;
    size -= put;
  }
  return true;
}

void OutputFile::close() {
  if (!fd_) return;
  // The duplicate shares the in-use mark, so once fd_ closes, the copy stays readable and
  // removeAbandoned leaves it alone.
  if (!reader_) {
    int copy = -1;
    if (int code = layer_.fs().duplicate(fd_.get(), &copy); code != 0) {
      fail(code);
    } else {
      reader_ = ownDescriptor(layer_.fs(), copy);
    }
  }
  if (int code = fd_.close(); code != 0) fail(code);
}

bool OutputFile::commit() {
  // Commit needs a created copy that has already been closed.
  if (fd_ || temporary_.empty()) {
    fail(EBADF);
    discard();
    return false;
  }
  // Looked at again: another run may have put its file there meanwhile.
  bool isSource = false;
  if (int code = checkReplaceable(&isSource); code != 0) {
    fail(code);
    discard();
    return false;
  }
  if (isSource) {
    // The copy stays private: its name goes now, its bytes with the reader.
    if (layer_.fs().remove(temporary_) == 0) temporary_.clear();
    return true;
  }
  if (int code = layer_.fs().rename(temporary_, name_); code != 0) {
    fail(code);
    discard();
    return false;
  }
  // The copy's name now belongs to name_, so discard must not remove it.
  temporary_.clear();
  return true;
}

FileSystemDescriptor OutputFile::takeReader() {
  return std::move(reader_);
}

void OutputFile::discard() {
  fd_.reset();
  reader_.reset();
  // After a successful commit temporary_ is empty, so the committed file survives.
  if (!temporary_.empty()) {
    layer_.fs().remove(temporary_);
    temporary_.clear();
  }
}

}  // namespace cardwharf
