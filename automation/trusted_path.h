// Opening a file that nobody but this user and root can have put in place.
//
// openBehindTrustedFolders walks an absolute path from the root one part at
// a time, each on an open descriptor, and opens the file relative to the
// descriptor of the last folder: what the walk checked is what is opened,
// whatever is renamed meanwhile. On the way, every folder must belong to
// root or to this user and must not be writable by others. A group may write
// it when the group is the owner's private group (named after the owner,
// with no other members). Others may write it when it has the sticky bit,
// as /tmp has: there nobody may rename or remove what is not theirs, and
// what lies below must still belong to root or this user. A symbolic link on
// the way is followed when it belongs to root or to this user; the last part
// of the path is never followed.
//
// Functions here read the file system and the user database; any thread may
// call them.

#ifndef CARDWHARF_AUTOMATION_TRUSTED_PATH_H_
#define CARDWHARF_AUTOMATION_TRUSTED_PATH_H_

#include <sys/stat.h>

#include <string>

#include "automation/result.h"
#include "base/file_descriptor.h"

namespace cardwharf::automation {

struct TrustedFile {
  FileDescriptor file;   // the open file
  bool trusted = false;  // every folder and link on the way passed
};

// Opens the file at `path` with `flags` (O_NOFOLLOW and O_CLOEXEC are always
// added). The walk goes on past a folder or link that does not pass, so that
// a missing file is told apart from a refused one: then the file is open but
// not `trusted`. Fails with EINVAL for a relative path, ELOOP for a symbolic
// link as the last part or too many links on the way, EISDIR when the path
// ends in "..", and otherwise the error of the call that failed (ENOENT and
// ENOTDIR for a file that is not there).
[[nodiscard]] Result<TrustedFile> openBehindTrustedFolders(const std::string& path, int flags);

// True when the folder described by `st` passes the rule above.
bool isTrustedFolder(const struct stat& st);

// True when the group `gid` is the private group of the user `uid`.
bool isPrivateGroup(unsigned gid, unsigned uid);

}  // namespace cardwharf::automation

#endif  // CARDWHARF_AUTOMATION_TRUSTED_PATH_H_
