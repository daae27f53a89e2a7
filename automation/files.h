// The file operations that automation/ and quillmere/ make on the system's
// calls, each giving a Result whose Error was taken at the call that
// failed. Descriptors come as FileDescriptors, which close what they hold.
// Nothing here throws. Any thread.

#ifndef CARDWHARF_AUTOMATION_FILES_H_
#define CARDWHARF_AUTOMATION_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "automation/result.h"
#include "base/file_descriptor.h"

namespace cardwharf::automation {

// Opens `path` with `flags` (O_CLOEXEC is always added), making it with
// `mode` when the flags say so.
[[nodiscard]] Result<FileDescriptor> openFile(const std::string& path, int flags, mode_t mode = 0);

// The same for the name `name` in the folder open at `folder`.
[[nodiscard]] Result<FileDescriptor> openFileAt(int folder, const std::string& name, int flags,
                                                mode_t mode = 0);

// Closes `file`, which holds none afterwards whatever the result: the
// failure of the close (a write that the disk could not take after all).
[[nodiscard]] Status closeFile(FileDescriptor& file);

// What the open descriptor `fd` is: its type, owner, mode and size.
[[nodiscard]] Result<struct stat> statusOf(int fd);

// What stands at `name` in the folder open at `folder`, the name itself
// looked at (a symbolic link is not followed).
[[nodiscard]] Result<struct stat> statusAt(int folder, const std::string& name);

// Reads at most `size` bytes into `buffer` at the current position, again
// when a signal interrupts; 0 at the end.
[[nodiscard]] Result<std::size_t> readSome(int fd, char* buffer, std::size_t size);

// Reads the rest of `fd`: EFBIG when it holds more than `most` bytes.
[[nodiscard]] Result<std::string> readAll(int fd, std::size_t most);

// Writes all of `data`, however many calls it takes.
[[nodiscard]] Status writeAll(int fd, std::string_view data);

// Creates the new file `name` in the folder open at `folder` (AT_FDCWD: a
// path) for writing, never through a symbolic link nor over anything that
// stands there (EEXIST), of exactly `mode` whatever the umask.
[[nodiscard]] Result<FileDescriptor> createFileAt(int folder, const std::string& name, mode_t mode);

// Writes `content` into `file`, the new file `temporary` in the folder open
// at `folder`, flushes it to the disk when `flush`, closes it and renames it
// over `name`: a reader sees the file of that name as it was, or whole. On
// failure the new file is removed again and `name` is left as it was.
[[nodiscard]] Status publishFileAt(FileDescriptor file, int folder, const std::string& temporary,
                                   const std::string& name, std::string_view content, bool flush);

// Makes `folder` and each of its missing parents, mode 0700 whatever the
// umask. ENOTDIR when something that is not a folder stands on the way.
[[nodiscard]] Status makePrivateFolders(const std::string& folder);

// The full path of the running program's executable.
[[nodiscard]] Result<std::string> executablePath();

// The folder part of `path` ("." when it has none, "/" for the root) and
// its last part.
[[nodiscard]] std::string folderOf(const std::string& path);
[[nodiscard]] std::string lastPartOf(const std::string& path);

}  // namespace cardwharf::automation

#endif  // CARDWHARF_AUTOMATION_FILES_H_
