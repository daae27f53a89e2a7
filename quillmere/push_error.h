// PushError: how the push of a book to a CardDAV server fails. The push
// (push_password.h, carddav_client.h, carddav_discovery.h, book_push.h)
// fails one way: it throws a PushError, whose what() is a sentence for
// people; DavError and DiscoveryError are PushErrors that say more. The
// push command catches it and shows the sentence. The store's failures
// pass through the push as StoreError. Beneath, the system's calls give
// automation::Result.

#ifndef CARDWHARF_QUILLMERE_PUSH_ERROR_H_
#define CARDWHARF_QUILLMERE_PUSH_ERROR_H_

#include <stdexcept>

namespace cardwharf::quillmere {

class PushError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_PUSH_ERROR_H_
