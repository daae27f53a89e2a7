// The `quillmere push` command once its command line is read: finds the
// book, gets the password, pushes, shows the progress on a terminal, and
// tells the outcome. The main thread only.

#ifndef CARDWHARF_QUILLMERE_PUSH_COMMAND_H_
#define CARDWHARF_QUILLMERE_PUSH_COMMAND_H_

#include <optional>
#include <string>

#include "quillmere/export_formats.h"

namespace cardwharf::quillmere {

struct PushRequest {
  std::string book;
  std::string url;
  std::optional<std::string> to;  // the address book's display name; else the book's name
  bool create = false;
  bool overwrite = false;
  std::string user;
  std::optional<std::string> passwordFile;
  std::optional<std::string> caFile;
  std::optional<VcardVersion> version;
};

// Runs the push. Gives the command's exit status: 0 when every entry of
// the book is on the server, 1 otherwise (each cause said in a sentence on
// standard error). Throws StoreError when the store cannot be used.
[[nodiscard]] int runPush(const PushRequest& request);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_PUSH_COMMAND_H_
