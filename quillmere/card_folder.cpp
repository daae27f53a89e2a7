#include "quillmere/card_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "quillmere/entry_uid.h"

namespace cardwharf::quillmere {
namespace {

std::runtime_error failure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// Writes all of `data` to `fd`; gives 0, or the errno of the failing write.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

CardFolder::CardFolder(const std::string& path) : path_(path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw failure("Cannot make the folder " + path, errno);
  }
  folder_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) throw failure("Cannot open the folder " + path, errno);
}

CardFolder::~CardFolder() {
  if (folder_ >= 0) ::close(folder_);
}

void CardFolder::write(const std::string& uid, std::string_view card) {
  if (!isUid(uid)) {
    throw std::runtime_error("An entry has an identifier that cannot name a file: " + uid);
  }
  std::string name = fileName(uid);
  // A hidden name that no reader of "*.vcf" files takes for a card.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = "." + name + "." + randomUid().substr(0, 8);
    fd = ::openat(folder_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) {
      throw failure("Cannot write a card into " + path_, errno);
    }
  }
  int error = writeAll(fd, card);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(folder_, temporary.c_str(), folder_, name.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlinkat(folder_, temporary.c_str(), 0);
    throw failure("Cannot write " + path_ + "/" + name, error);
  }
}

void CardFolder::finish() {
  if (::fsync(folder_) != 0) throw failure("Cannot flush the folder " + path_, errno);
}

}  // namespace cardwharf::quillmere
