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

#include "automation/files.h"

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

// The target of the symbolic link open (O_PATH) at `link`.
Result<std::string> readLink(int link) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (n < 0) return Error::fromErrno("readlinkat");
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The walk of one path: the parts still to go, the folder reached so far,
// and whether everything on the way passed.
class Walk {
 public:
  explicit Walk(std::string_view path) { prependParts(path, &parts_); }

  bool finished() const { return parts_.empty(); }
  bool atLastPart() const { return parts_.size() == 1; }

  // Starts (again) at the root.
  Status enterRoot() { return enter(openFile("/", O_PATH | O_DIRECTORY)); }

  // Goes past the next part, which is not the last: into a folder, or
  // along a symbolic link.
  Status followNextPart() {
    std::string part = takePart();
    if (part == "..") return enterParent();
    Result<FileDescriptor> next = openFileAt(folder_.get(), part, O_PATH | O_NOFOLLOW);
    if (!next) return next.error();
    Result<struct stat> st = statusOf(next->get());
    if (!st) return st.error();
    if (S_ISLNK(st->st_mode)) return followLink(next->get(), *st);
    return enter(std::move(next));
  }

  // Opens the last part, never following it.
  Result<TrustedFile> openLastPart(int flags) {
    std::string part = takePart();
    if (part == "..") {
      if (Status entered = enterParent(); !entered) return entered.error();
      return Error::fromCode(EISDIR, "open");  // the path names a folder
    }
    Result<FileDescriptor> file = openFileAt(folder_.get(), part, flags | O_NOFOLLOW);
    if (!file) return file.error();
    return TrustedFile{std::move(*file), trusted_};
  }

 private:
  std::string takePart() {
    std::string part = std::move(parts_.front());
    parts_.pop_front();
    return part;
  }

  Status enterParent() { return enter(openFileAt(folder_.get(), "..", O_PATH | O_DIRECTORY)); }

  // Moves into the folder `next` (opened O_PATH), judging it.
  Status enter(Result<FileDescriptor> next) {
    if (!next) return next.error();
    Result<struct stat> st = statusOf(next->get());
    if (!st) return st.error();
    if (!S_ISDIR(st->st_mode)) return Error::fromCode(ENOTDIR, "open");
    if (!isTrustedFolder(*st)) trusted_ = false;
    folder_ = std::move(*next);
    return {};
  }

  // Puts the target of the link open at `link` in its place.
  Status followLink(int link, const struct stat& st) {
    if (++links_ > kMaxLinks) return Error::fromCode(ELOOP, "open");
    Result<std::string> target = readLink(link);
    if (!target) return target.error();
    if (!isTrustedOwner(st.st_uid)) trusted_ = false;
    prependParts(*target, &parts_);
    if (!target->empty() && target->front() == '/') return enterRoot();
    return {};
  }

  std::deque<std::string> parts_;
  FileDescriptor folder_;
  bool trusted_ = true;
  int links_ = 0;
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

Result<TrustedFile> openBehindTrustedFolders(const std::string& path, int flags) {
  if (path.empty() || path.front() != '/') return Error::fromCode(EINVAL, "open");
  Walk walk(path);
  if (Status entered = walk.enterRoot(); !entered) return entered.error();
  if (walk.finished()) return Error::fromCode(EISDIR, "open");  // the root itself
  while (!walk.atLastPart()) {
    if (Status followed = walk.followNextPart(); !followed) return followed.error();
  }
  return walk.openLastPart(flags);
}

}  // namespace cardwharf::automation
