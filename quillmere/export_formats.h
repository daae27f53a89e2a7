// The forms in which the quillmere command writes out a book: JSON, vCard
// 4.0 (RFC 6350) and vCard 3.0 (RFC 2426). Pure functions on stored
// entries; any thread.

#ifndef CARDWHARF_QUILLMERE_EXPORT_FORMATS_H_
#define CARDWHARF_QUILLMERE_EXPORT_FORMATS_H_

#include <string>
#include <string_view>

#include "quillmere/store.h"

namespace cardwharf::quillmere {

// `text` as a JSON string, quotes included. Valid UTF-8 is kept as it is;
// control characters (C0 and C1), direction-setting characters, quotes and
// backslashes are escaped, so that the text cannot drive a terminal it is
// shown on; a byte that is not part of valid UTF-8 is written as the
// character of the same value (an encoded lone surrogate as its \u escape),
// so that nothing is dropped.
std::string jsonString(std::string_view text);

// One entry as a JSON object:
// {"name": "...", "fields": [{"name": "...", "kind": 1, "value": "..."}, ...]}
std::string entryJson(const StoredEntry& entry);

enum class VcardVersion { v3, v4 };

// The name an entry is shown by, never blank and never starting or ending
// with a blank: its name, else its organisation, else its first phone
// number (in the order of the card's TEL lines), each without the blanks
// and control characters around it; else "Unnamed contact".
std::string displayName(const StoredEntry& entry);

// One entry as a vCard of `version`, CRLF line ends, long lines folded. UID
// is the entry's UUID as a URN, REV the time it last changed, FN its
// displayName; N, ORG (with the department), TITLE, ADR (the mail stop as
// its extended address), TEL (work voice, voice, work fax, cell, home
// voice) and NOTE come from the fields of those names. The control
// characters that vcardText leaves out are added to *leftOut when given.
std::string entryVcard(const StoredEntry& entry, VcardVersion version = VcardVersion::v4,
                       std::size_t* leftOut = nullptr);

// The PRODID of every card.
inline constexpr const char* kProductId = "-//Cardwharf//quillmere//EN";

// `text` escaped as a vCard text value: backslash, comma, semicolon, and a
// line break (CR LF, CR or LF) as "\n". Every other control character but
// TAB (U+0000 to U+001F, U+007F to U+009F) has no place in a card and is
// left out, counted in *leftOut when given. A byte that is not part of
// valid UTF-8 is read as the character of the same value.
std::string vcardText(std::string_view text, std::size_t* leftOut = nullptr);

// Folds one content line (without its CRLF) into lines of at most 75 octets,
// never inside a UTF-8 sequence, and ends it with CRLF.
std::string foldLine(std::string_view line);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_EXPORT_FORMATS_H_
