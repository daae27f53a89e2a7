// Entry identifiers: the UUIDs that name an address book entry for good, in
// the store, in its vCard's UID and in the file name of its card.
//
// An entry made by this version gets a random (version 4) UUID. An entry of
// a store made before entries carried one gets a name-based (version 5)
// UUID, worked out from what never changes about it (its account, book,
// number and name), so that a reader that may not write the store shows the
// very UUID that the first writer then keeps. Failures come as an
// automation::Result whose Error carries the whole sentence. Any thread.

#ifndef CARDWHARF_QUILLMERE_ENTRY_UID_H_
#define CARDWHARF_QUILLMERE_ENTRY_UID_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/result.h"

namespace cardwharf::quillmere {

// A new random UUID in its usual lower-case text form
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"), from the kernel's random source.
// Fails when that source cannot be read.
[[nodiscard]] automation::Result<std::string> randomUid();

// The name-based UUID of the entry number `entry`, named `name`, of the book
// `book` of the account `account`: always the same for the same four. Fails
// when SHA-1 cannot be worked out.
[[nodiscard]] automation::Result<std::string> legacyUid(std::string_view account,
                                                        std::string_view book, std::int64_t entry,
                                                        std::string_view name);

// True when `text` is a UUID in lower-case text form.
bool isUid(std::string_view text);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_ENTRY_UID_H_
