// Pushing a book into an address book on a CardDAV server: every entry
// becomes the resource "<uid>.vcf" there, made with If-None-Match: * so
// that nothing is ever made twice.
//
// The store remembers, for each entry and each address book on a server,
// the card's address and ETag once the server confirmed it
// (Store::pushedCards). Each push first lists the address book (one
// PROPFIND of depth 1) and then:
//  - sends nothing for an entry whose card is there as it was confirmed;
//  - sends an entry's card when it is not there yet, and counts one that
//    the server holds with the same content (an earlier push that was cut
//    off) as already there;
//  - updates (with If-Match) a card whose entry changed here while the
//    server kept it as it was confirmed;
//  - leaves alone, and reports as a conflict, a card the server holds with
//    other content (changed there, or made under that name by another
//    client), and does not send again one that was deleted there since it
//    was confirmed, unless told to overwrite.
// The store and the client belong to the caller; one thread.

#ifndef CARDWHARF_QUILLMERE_BOOK_PUSH_H_
#define CARDWHARF_QUILLMERE_BOOK_PUSH_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/carddav_client.h"
#include "quillmere/export_formats.h"
#include "quillmere/push_error.h"
#include "quillmere/store.h"

namespace cardwharf::quillmere {

struct PushOptions {
  std::string url;                      // the address book, or the server's root
  std::string addressBookName;          // the display name to look for from a root
  bool create = false;                  // make that address book when there is none
  bool overwrite = false;               // replace conflicting cards, send deleted ones again
  std::optional<VcardVersion> version;  // else what the address book takes (4.0 when unsaid)
  DavSettings connection;
  // Called after each entry: how many are done, of how many.
  std::function<void(std::size_t done, std::size_t total)> progress;
};

struct PushOutcome {
  std::string addressBook;  // its URL
  bool created = false;     // the push made it
  std::size_t entries = 0;  // in the book
  std::size_t sent = 0;     // cards made or updated on the server
  std::size_t alreadyThere = 0;
  std::size_t conflicts = 0;
  std::size_t deletedOnServer = 0;  // not sent again
  std::size_t failed = 0;           // refused, or not tried after a failure that stopped the push
  // One sentence each: every conflict and deletion, and each cause of
  // failure once, with the entries it struck.
  std::vector<std::string> reports;
  DavStatistics statistics;
  double seconds = 0;  // the whole push

  // True when every entry's card is on the server as this book has it.
  bool complete() const { return sent + alreadyThere == entries; }
};

// Pushes the entries of `book` in `store` (opened for writing). Throws
// PushError (DavError, DiscoveryError) when the push cannot begin: the URL
// is refused or not an address book, the server cannot be reached or
// refuses the credentials; StoreError when the book cannot be read. A
// failure of that kind after the push began ends it, and is one of the
// reports.
[[nodiscard]] PushOutcome pushBook(Store& store, std::int64_t book, const PushOptions& options);

// The SHA-256 of `card`, in lower-case hexadecimal. Throws PushError when
// it cannot be worked out.
[[nodiscard]] std::string cardHash(const std::string& card);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_BOOK_PUSH_H_
