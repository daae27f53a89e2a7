/*
 * Writes each card as its own file, named by UID, into a folder held open by descriptor. open
 * makes the folder if needed and opens it. write checks the UID, creates a hidden temporary file
 * beside the card's name, and hands it with the content to publishFileAt to put in place. finish
 * flushes the folder itself. All names are made relative to the descriptor opened once, so every
 * write goes into that same folder.
 */
#include "quillmere/card_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "automation/files.h"
#include "quillmere/entry_uid.h"

namespace cardwharf::quillmere {
namespace {

using automation::Error;
using automation::Result;
using automation::Status;

// The failure `error` of `what` in a sentence.
Error failure(const std::string& what, const Error& error) {
  // Every failure leaves as one sentence: what could not be done, then the cause's text.
  return Error::fromSentence(what + ": " + error.text());
}

// A new private file in `folder` beside the card `name`, under a hidden
// name that no reader of "*.vcf" files takes for a card: its name in
// *temporary.
Result<FileDescriptor> createBeside(int folder, const std::string& name, std::string* temporary) {
  // The temporary name is a dot, the card's name, a dot and the first 8 characters of a fresh
  // random UID. Only EEXIST is retried with a new name: on success, on any other error, or on
  // attempt 100 (the 101st try) the result is returned as it is.
  for (int attempt = 0;; ++attempt) {
    Result<std::string> uid = randomUid();
    if (!uid) return uid.error();
    *temporary = "." + name + "." + uid->substr(0, 8);
    Result<FileDescriptor> file = automation::createFileAt(folder, *temporary, 0600);
    if (file || file.error().code() != EEXIST || attempt == 100) return file;
  }
}

}  // namespace

Result<CardFolder> CardFolder::open(const std::string& path) {
  // An existing folder is not an error; it is opened as it is, keeping its own mode. Any other
  // mkdir error, such as a missing folder above it, ends the call.
  if (::mkdir(path.c_str(), 0700) != 0) {
    Error error = Error::fromErrno("mkdir");
    if (error.code() != EEXIST) return failure("Cannot make the folder " + path, error);
  }
  // O_DIRECTORY makes a plain file at the path fail here with "Not a directory".
  Result<FileDescriptor> folder = automation::openFile(path, O_RDONLY | O_DIRECTORY);
  if (!folder) return failure("Cannot open the folder " + path, folder.error());
  return CardFolder(path, std::move(*folder));
}

Status CardFolder::write(const std::string& uid, std::string_view card) {
  // A UID that is not a UUID, such as "../../outside", could name a path outside the folder. It is
  // refused before any file is made.
  if (!isUid(uid)) {
    return Error::fromSentence("An entry has an identifier that cannot name a file: " + uid);
  }
  std::string name = fileName(uid);
  std::string temporary;
  Result<FileDescriptor> file = createBeside(folder_.get(), name, &temporary);
  if (!file) return failure("Cannot write a card into " + path_, file.error());
  Status written =
      automation::publishFileAt(std::move(*file), folder_.get(), temporary, name, card, true);
  if (!written) return failure("Cannot write " + path_ + "/" + name, written.error());
  return {};
}

Status CardFolder::finish() {
  // fsync on the folder's own descriptor flushes the folder entry, which holds the renamed names,
  // not the cards' contents.
  if (::fsync(folder_.get()) != 0) {
    Error error = Error::fromErrno("fsync");
    return failure("Cannot flush the folder " + path_, error);
  }
  return {};
}

}  // namespace cardwharf::quillmere
