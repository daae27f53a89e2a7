// Finding the address book that a push goes into: the URL given may be the
// address book itself, or the server's root (or the user's principal, or
// the home of the user's address books), from which the address book is
// found by its display name as RFC 6764 and RFC 6352 describe: the
// well-known address, the current user's principal, its address book home
// set, and the address books there. One thread at a time, with the client
// it is given.

#ifndef CARDWHARF_QUILLMERE_CARDDAV_DISCOVERY_H_
#define CARDWHARF_QUILLMERE_CARDDAV_DISCOVERY_H_

#include <string>
#include <vector>

#include "quillmere/carddav_client.h"
#include "quillmere/carddav_url.h"
#include "quillmere/push_error.h"

namespace cardwharf::quillmere {

// An address book on a server.
struct AddressBook {
  ServerUrl url;  // its path ends in "/"
  std::string displayName;
  std::vector<std::string> versions;  // the vCard versions it says it takes; empty: not said
  bool created = false;               // made by this discovery
};

// Why no address book could be found or made: a sentence.
class DiscoveryError : public PushError {
 public:
  using PushError::PushError;
};

// The address book at `start`, or (when `start` is a server's root, a
// principal or an address book home) the one named `name` found from
// there; made with an extended MKCOL when there is none and `create` is
// true (at `start` itself when nothing is there). Throws DiscoveryError when `start` is something
// else (a calendar, a single resource, nothing at all), when no address book or several are named
// `name`, or when the server refuses to make one; and DavError when a request fails.
[[nodiscard]] AddressBook findAddressBook(DavClient& client, const ServerUrl& start,
                                          const std::string& name, bool create);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_CARDDAV_DISCOVERY_H_
