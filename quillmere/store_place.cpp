#include "quillmere/store_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "automation/file_descriptor.h"

namespace cardwharf::quillmere {
namespace {

using automation::FileDescriptor;
using Reason = StoreError::Reason;

constexpr const char* kNeither = "; it is neither read nor written";

// Says what is wrong with the store at `path`.
StoreError problem(const std::string& path, Reason reason, const std::string& why) {
  return StoreError(reason, "The address book store " + path + " " + why);
}

// The mode that keeps what the owner had and gives nothing to others.
mode_t privateMode(mode_t mode) {
  return mode & 07777 & ~static_cast<mode_t>(077);
}

// Takes every permission of group and others away from the folder open
// (O_PATH) at `folder`, reaching it through its descriptor.
bool makeFolderPrivate(int folder, mode_t mode) {
  std::string self = "/proc/self/fd/" + std::to_string(folder);
  return ::chmod(self.c_str(), privateMode(mode)) == 0;
}

std::string folderPart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string namePart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the store's folder (O_PATH, never through a link as its last part),
// making it first when it is missing and the store is to be written.
FileDescriptor openFolder(const std::string& path, const std::string& folder, Store::Mode mode) {
  for (int attempt = 0;; ++attempt) {
    FileDescriptor fd(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    int error = errno;
    if (error == EACCES) throw problem(path, Reason::denied, "cannot be read (permission denied)");
    bool missing = error == ENOENT || error == ENOTDIR;
    if (missing && mode != Store::Mode::readWrite) {
      throw problem(path, Reason::missing, "does not exist");
    }
    if (!missing || attempt > 0) {
      throw problem(path, Reason::other, std::string("cannot be opened: ") + std::strerror(error));
    }
    if (!makePrivateFolders(folder)) {
      throw problem(path, Reason::other, std::string("cannot be created: ") + std::strerror(errno));
    }
  }
}

// Checks the store's folder, open at `fd`, and makes it private.
void checkFolder(const std::string& path, const std::string& folder, int fd, Store::Mode mode) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    throw problem(path, Reason::other, std::string("cannot be opened: ") + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    throw problem(path, Reason::unsafe,
                  "is in a folder that is a symbolic link (" + folder + ")" + kNeither);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (mode != Store::Mode::readWrite) throw problem(path, Reason::missing, "does not exist");
    throw problem(path, Reason::other, std::string("cannot be created: ") + std::strerror(ENOTDIR));
  }
  if (st.st_uid != ::geteuid()) {
    throw problem(path, Reason::unsafe,
                  "is in a folder that belongs to another user (" + folder + ")" + kNeither);
  }
  if ((st.st_mode & 077) != 0 && !makeFolderPrivate(fd, st.st_mode) &&
      mode != Store::Mode::readOnly) {
    throw problem(path, Reason::other,
                  "is in a folder that others may use and that cannot be made private (" + folder +
                      "): " + std::strerror(errno));
  }
}

// Checks the file `name` in the folder open at `folder`: the store itself
// when `isStore`, else a file of SQLite's beside it. False when it is not
// there.
bool checkFile(const std::string& path, int folder, const std::string& name, bool isStore,
               Store::Mode mode, struct stat* st) {
  std::string shown = isStore ? std::string() : folderPart(path) + "/" + name;
  auto refuse = [&](const std::string& what) {
    return problem(path, Reason::unsafe,
                   isStore ? what + kNeither
                           : "has a file beside it that " + what + " (" + shown + ")" + kNeither);
  };
  if (::fstatat(folder, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    if (errno == EACCES) throw problem(path, Reason::denied, "cannot be read (permission denied)");
    throw problem(path, Reason::other, std::string("cannot be opened: ") + std::strerror(errno));
  }
  if (S_ISLNK(st->st_mode)) throw refuse("is a symbolic link");
  if (!S_ISREG(st->st_mode)) {
    if (isStore) throw problem(path, Reason::notAStore, "is not a file");
    throw refuse("is not a plain file");
  }
  if (st->st_uid != ::geteuid()) throw refuse("belongs to another user");
  if (st->st_nlink != 1)
    throw refuse(isStore ? "has more than one name (hard links)" : "has more than one name");
  if ((st->st_mode & 077) != 0 &&
      ::fchmodat(folder, name.c_str(), privateMode(st->st_mode), 0) != 0 &&
      mode != Store::Mode::readOnly) {
    throw problem(path, Reason::other,
                  std::string("cannot be made private: ") + std::strerror(errno));
  }
  if (isStore && ::faccessat(folder, name.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) {
    throw problem(path, Reason::denied, "cannot be read (permission denied)");
  }
  return true;
}

}  // namespace

bool makePrivateFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return true;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  if (!makePrivateFolders(folderPart(folder))) return false;
  if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST;
  // The umask may have taken some of the owner's own permissions.
  return ::chmod(folder.c_str(), 0700) == 0;
}

StorePlace checkStorePlace(const std::string& path, Store::Mode mode) {
  StorePlace place;
  place.folder = folderPart(path);
  std::string name = namePart(path);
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
