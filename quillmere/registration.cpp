/*
 * Registers the component for the current user by writing a small text file in the user's class
 * folder that names the session's CLSID and the library to load. registerComponent first checks
 * the library the way the runtime would: an absolute path that openLibrary accepts. Only then does
 * it create the folder and write the file through a temporary beside it. componentLibraryFor finds
 * the library to pass in. unregisterComponent deletes the file and tells "there was none" apart
 * from a real failure.
 */
#include "quillmere/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "automation/files.h"
#include "automation/registry.h"
#include "quillmere/identity.h"

namespace cardwharf::quillmere {
namespace {

using automation::Error;
using automation::folderOf;
using automation::Result;
using automation::Status;

// stat follows links, so a link to a regular file also counts as a file.
bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The failure `error` of `what` (such as "cannot write FILE") in a sentence.
Error failure(const std::string& what, const Error& error) {
  return Error::fromSentence(what + ": " + error.text());
}

// The runtime's own check, so that what is registered can be loaded.
Status checkLibrary(const std::string& library) {
  // The empty() test comes first so front() is never called on "". A relative name such as
  // "lib.so" is refused here.
  if (library.empty() || library.front() != '/') {
    return Error::fromSentence("the component library must be named by an absolute path: " +
                               library);
  }
  FileDescriptor opened;
  automation::HRESULT hr = automation::openLibrary(library, &opened);
  // Only a missing library gets its own sentence; every other failed HRESULT is reported as a
  // library that others may change.
  if (hr == automation::CO_E_DLLNOTFOUND) {
    return Error::fromSentence("there is no component library at " + library);
  }
  if (automation::FAILED(hr)) {
    return Error::fromSentence("the component library " + library +
                               " may be changed by other users (it, a folder above it or a link "
                               "on its way is not kept by root or you alone, or it is a link "
                               "itself), so it is not registered");
  }
  return {};
}

// Writes `text` as the file `file`, replacing what was there whole.
Status writeWhole(const std::string& file, const std::string& text) {
  std::string temporary = file + ".new";
  ::unlink(temporary.c_str());  // left by a registration that was cut off
  Result<FileDescriptor> made = automation::createFileAt(AT_FDCWD, temporary, 0644);
  if (!made) return failure("cannot write " + temporary, made.error());
  // The text goes to the ".new" file first, so the registration file is never left half-written.
  Status written =
      automation::publishFileAt(std::move(*made), AT_FDCWD, temporary, file, text, false);
  if (!written) return failure("cannot write " + file, written.error());
  return {};
}

}  // namespace

std::string registrationFile() {
  return automation::userClassFolder() + "/" + kSessionClass + ".class";
}

std::string registrationText(const std::string& library) {
  return std::string("# The Quillmere address book component, registered by quillmere.\n") +
         "CLSID=" + kSessionClsid + "\nInprocServer=" + library + "\n";
}

std::optional<std::string> componentLibraryFor(const std::string& executable) {
  std::string folder = folderOf(executable);
  for (const std::string& candidate :
       {folder + "/" + kComponentLibrary,
        folder + "/" + QUILLMERE_LIBDIR_FROM_BINDIR + "/" + kComponentLibrary}) {
    // The build-tree place beside the executable is tried before the installed one, so the first
    // regular file found wins.
    if (isFile(candidate)) {
      std::vector<char> resolved(PATH_MAX + 1);
      // The buffer holds PATH_MAX bytes plus the terminator. If realpath fails, the unresolved
      // candidate is still returned, since the file was seen.
      if (::realpath(candidate.c_str(), resolved.data()) != nullptr) return resolved.data();
      return candidate;
    }
  }
  return std::nullopt;
}

Status registerComponent(const std::string& library) {
  // The library is checked before any folder is made, so a refused library leaves nothing new on
  // disk.
  if (Status checked = checkLibrary(library); !checked) return checked;
  std::string file = registrationFile();
  std::string folder = folderOf(file);
  if (Status made = automation::makePrivateFolders(folder); !made) {
    return failure("cannot create " + folder, made.error());
  }
  return writeWhole(file, registrationText(library));
}

Result<bool> unregisterComponent() {
  std::string file = registrationFile();
  if (::unlink(file.c_str()) == 0) return true;
  // The error is built right after unlink, before another call can change errno. Only ENOENT
  // counts as "nothing to remove".
  Error error = Error::fromErrno("unlink");
  if (error.code() == ENOENT) return false;
  return failure("cannot remove " + file, error);
}

}  // namespace cardwharf::quillmere
