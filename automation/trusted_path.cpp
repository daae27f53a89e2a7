#include "automation/trusted_path.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

namespace cardwharf::automation {
namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

bool isTrustedOwner(unsigned uid) {
  return uid == 0 || uid == ::geteuid();
}

// Puts the parts of `path` in front of `parts`, in their order; empty parts
// and "." say nothing and are left out.
void prependParts(std::string_view path, std::deque<std::string>* parts) {
  std::vector<std::string> found;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (!part.empty() && part != ".") found.emplace_back(part);
  }
  parts->insert(parts->begin(), found.begin(), found.end());
}

// The target of the symbolic link open (O_PATH) at `link`; false with errno
// set when it cannot be read.
bool readLink(int link, std::string* target) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target->assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The walk of one path: the folder reached so far and whether everything on
// the way passed.
class Walk {
 public:
  explicit Walk(TrustedOpen* result) : result_(result) {}

  // Starts (again) at the root. False when it cannot be entered.
  bool enterRoot() { return enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

  // Moves into the folder open (O_PATH) at `fd`, judging it. False, with the
  // reason in the result, when it cannot be entered.
  bool enter(int fd) {
    FileDescriptor next(fd);
    struct stat st;
    if (!next || ::fstat(next.get(), &st) != 0) return fail(errno);
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    if (!isTrustedFolder(st)) trusted_ = false;
    folder_ = std::move(next);
    return true;
  }

  int folder() const { return folder_.get(); }
  bool trusted() const { return trusted_; }
  void distrust() { trusted_ = false; }

 private:
  bool fail(int error) {
    result_->error = error;
    return false;
  }

  TrustedOpen* result_;
  FileDescriptor folder_;
  bool trusted_ = true;
};

}  // namespace

bool isPrivateGroup(unsigned gid, unsigned uid) {
  const group* gr = ::getgrgid(gid);
  const passwd* pw = ::getpwuid(uid);
  if (gr == nullptr || pw == nullptr || pw->pw_gid != gid) return false;
  if (std::strcmp(gr->gr_name, pw->pw_name) != 0) return false;
  for (char** member = gr->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, pw->pw_name) != 0) return false;
  }
  return true;
}

bool isTrustedFolder(const struct stat& st) {
  if (!isTrustedOwner(st.st_uid)) return false;
  // In a sticky folder nobody may rename or remove what belongs to another.
  if ((st.st_mode & S_ISVTX) != 0) return true;
  if ((st.st_mode & S_IWOTH) != 0) return false;
  return (st.st_mode & S_IWGRP) == 0 || isPrivateGroup(st.st_gid, st.st_uid);
}

TrustedOpen openBehindTrustedFolders(const std::string& path, int flags) {
  TrustedOpen result;
  if (path.empty() || path.front() != '/') {
    result.error = EINVAL;
    return result;
  }
  std::deque<std::string> parts;
  prependParts(path, &parts);
  Walk walk(&result);
  if (!walk.enterRoot()) return result;
  if (parts.empty()) {
    result.error = EISDIR;
    return result;
  }
  int links = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    bool last = parts.empty();
    if (part == "..") {
      if (!walk.enter(::openat(walk.folder(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC))) {
        return result;
      }
      if (last) {
        result.error = EISDIR;  // the path names a folder
        return result;
      }
      continue;
    }
    if (last) {
      int fd = ::openat(walk.folder(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        result.error = errno;
        return result;
      }
      result.file.reset(fd);
      result.trusted = walk.trusted();
      return result;
    }
    FileDescriptor next(::openat(walk.folder(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!next || ::fstat(next.get(), &st) != 0) {
      result.error = errno;
      return result;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!walk.enter(next.release())) return result;
      continue;
    }
    std::string target;
    if (++links > kMaxLinks) {
      result.error = ELOOP;
      return result;
    }
    if (!readLink(next.get(), &target)) {
      result.error = errno;
      return result;
    }
    if (!isTrustedOwner(st.st_uid)) walk.distrust();
    prependParts(target, &parts);
    if (!target.empty() && target.front() == '/' && !walk.enterRoot()) return result;
  }
  return result;
}

}  // namespace cardwharf::automation
