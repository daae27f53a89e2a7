#include "quillmere/store_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "automation/files.h"
#include "base/file_descriptor.h"

namespace cardwharf::quillmere {
namespace {

using automation::Error;
using automation::Result;
using automation::Status;
using Reason = StoreError::Reason;

constexpr const char* kNeither = "; it is neither read nor written";

StoreError problem(const std::string& path, Reason reason, const std::string& why) {
  return StoreError::about(reason, path, why);
}

StoreError deniedReading(const std::string& path) {
  return problem(path, Reason::denied, "cannot be read (permission denied)");
}

// The mode that keeps what the owner had and gives nothing to others.
mode_t privateMode(mode_t mode) {
  return mode & 07777 & ~static_cast<mode_t>(077);
}

// Takes every permission of group and others away from the folder open
// (O_PATH) at `folder`, reaching it through its descriptor.
Status makeFolderPrivate(int folder, mode_t mode) {
  std::string self = "/proc/self/fd/" + std::to_string(folder);
  if (::chmod(self.c_str(), privateMode(mode)) != 0) return Error::fromErrno("chmod");
  return {};
}

// Opens the store's folder (O_PATH, never through a link as its last part),
// making it first when it is missing and the store is to be written.
FileDescriptor openFolder(const std::string& path, const std::string& folder, Store::Mode mode) {
  for (int attempt = 0;; ++attempt) {
    Result<FileDescriptor> opened = automation::openFile(folder, O_PATH | O_NOFOLLOW);
    if (opened) return std::move(*opened);
    int error = opened.error().code();
    if (error == EACCES) throw deniedReading(path);
    bool missing = error == ENOENT || error == ENOTDIR;
    if (missing && mode != Store::Mode::readWrite) {
      throw problem(path, Reason::missing, "does not exist");
    }
    if (!missing || attempt > 0) {
      throw problem(path, Reason::other, "cannot be opened: " + opened.error().text());
    }
    if (Status made = automation::makePrivateFolders(folder); !made) {
      throw problem(path, Reason::other, "cannot be created: " + made.error().text());
    }
  }
}

// Checks the store's folder, open at `fd`, and makes it private.
void checkFolder(const std::string& path, const std::string& folder, int fd, Store::Mode mode) {
  Result<struct stat> st = automation::statusOf(fd);
  if (!st) throw problem(path, Reason::other, "cannot be opened: " + st.error().text());
  if (S_ISLNK(st->st_mode)) {
    throw problem(path, Reason::unsafe,
                  "is in a folder that is a symbolic link (" + folder + ")" + kNeither);
  }
  if (!S_ISDIR(st->st_mode)) {
    if (mode != Store::Mode::readWrite) throw problem(path, Reason::missing, "does not exist");
    throw problem(path, Reason::other,
                  "cannot be created: " + Error::fromCode(ENOTDIR, "open").text());
  }
  if (st->st_uid != ::geteuid()) {
    throw problem(path, Reason::unsafe,
                  "is in a folder that belongs to another user (" + folder + ")" + kNeither);
  }
  if ((st->st_mode & 077) == 0) return;
  Status madePrivate = makeFolderPrivate(fd, st->st_mode);
  if (!madePrivate && mode != Store::Mode::readOnly) {
    throw problem(path, Reason::other,
                  "is in a folder that others may use and that cannot be made private (" + folder +
                      "): " + madePrivate.error().text());
  }
}

// Checks the file `name` in the folder open at `folder`: the store itself
// when `isStore`, else a file of SQLite's beside it. False when it is not
// there.
bool checkFile(const std::string& path, int folder, const std::string& name, bool isStore,
               Store::Mode mode, struct stat* st) {
  std::string shown = isStore ? std::string() : automation::folderOf(path) + "/" + name;
  auto refuse = [&](const std::string& what) {
    return problem(path, Reason::unsafe,
                   isStore ? what + kNeither
                           : "has a file beside it that " + what + " (" + shown + ")" + kNeither);
  };
  Result<struct stat> found = automation::statusAt(folder, name);
  if (!found) {
    if (found.error().code() == ENOENT) return false;
    if (found.error().code() == EACCES) throw deniedReading(path);
    throw problem(path, Reason::other, "cannot be opened: " + found.error().text());
  }
  *st = *found;
  if (S_ISLNK(st->st_mode)) throw refuse("is a symbolic link");
  if (!S_ISREG(st->st_mode)) {
    if (isStore) throw problem(path, Reason::notAStore, "is not a file");
    throw refuse("is not a plain file");
  }
  if (st->st_uid != ::geteuid()) throw refuse("belongs to another user");
  if (st->st_nlink != 1)
    throw refuse(isStore ? "has more than one name (hard links)" : "has more than one name");
  if ((st->st_mode & 077) != 0 &&
      ::fchmodat(folder, name.c_str(), privateMode(st->st_mode), 0) != 0) {
    Error error = Error::fromErrno("fchmodat");
    if (mode != Store::Mode::readOnly) {
      throw problem(path, Reason::other, "cannot be made private: " + error.text());
    }
  }
  if (isStore && ::faccessat(folder, name.c_str(), R_OK, AT_EACCESS) != 0 &&
      Error::fromErrno("faccessat").code() == EACCES) {
    throw deniedReading(path);
  }
  return true;
}

}  // namespace

StorePlace checkStorePlace(const std::string& path, Store::Mode mode) {
  StorePlace place;
  place.folder = automation::folderOf(path);
  std::string name = automation::lastPartOf(path);
  FileDescriptor folder = openFolder(path, place.folder, mode);
  checkFolder(path, place.folder, folder.get(), mode);
  // Nobody else may change a private folder: what is checked below stays.
  struct stat st;
  place.storeExists = checkFile(path, folder.get(), name, true, mode, &st);
  place.logExists =
      checkFile(path, folder.get(), name + "-wal", false, mode, &st) && st.st_size > 0;
  checkFile(path, folder.get(), name + "-shm", false, mode, &st);
  return place;
}

}  // namespace cardwharf::quillmere
