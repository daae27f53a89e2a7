// Where the password of a push comes from: a file that only its owner may
// read, or the terminal, asked without echo. (The environment variable
// QUILLMERE_PASSWORD is read by the command itself.) Never the command
// line. The calling thread only; the prompt changes the terminal's modes
// for as long as it waits.

#ifndef CARDWHARF_QUILLMERE_PUSH_PASSWORD_H_
#define CARDWHARF_QUILLMERE_PUSH_PASSWORD_H_

#include <optional>
#include <string>

#include "quillmere/push_error.h"

namespace cardwharf::quillmere {

// The password in the file `path`: its first line, without its line end.
// Throws PushError, and reads nothing, when the file is not a plain file,
// belongs to another user, or may be read or written by anybody but its
// owner.
[[nodiscard]] std::string readPasswordFile(const std::string& path);

// Asks `prompt` on the process's terminal and reads a line with echo off.
// Gives nothing when the process has no terminal. Throws PushError when
// the terminal cannot be read.
[[nodiscard]] std::optional<std::string> promptPassword(const std::string& prompt);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_PUSH_PASSWORD_H_
