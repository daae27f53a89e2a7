// WipedOnExit: overwrites a secret (a password) with zeros when it goes, so
// that the memory it leaves behind holds nothing of it on any way out of
// the scope or object that holds it, a thrown failure included. It refers
// to the string, not to its bytes, so the string may be given a new value
// meanwhile. Belongs to the thread that holds the string.

#ifndef CARDWHARF_QUILLMERE_WIPED_SECRET_H_
#define CARDWHARF_QUILLMERE_WIPED_SECRET_H_

#include <string.h>

#include <string>

namespace cardwharf::quillmere {

struct WipedOnExit {
  explicit WipedOnExit(std::string& wiped) : secret(wiped) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() { ::explicit_bzero(secret.data(), secret.size()); }

  std::string& secret;
};

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_WIPED_SECRET_H_
