// The character-set rule between the program's byte strings and the
// runtime's wide strings.
//
// A byte string that is valid UTF-8 is read as UTF-8; any other is read as
// Windows-1252, byte for byte (its five undefined bytes become U+0081,
// U+008D, U+008F, U+0090 and U+009D). Wide strings become UTF-8; a lone
// surrogate, which UTF-8 cannot hold, is written as its three-byte form so
// that nothing is dropped or replaced. Pure functions; any thread.

#ifndef CARDWHARF_AUTOMATION_CHARSET_H_
#define CARDWHARF_AUTOMATION_CHARSET_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cardwharf::automation {

// Whether the three-byte forms of U+D800 to U+DFFF, which UTF-8 does not
// allow but toBytes writes for a lone surrogate, count as characters.
enum class Surrogates { refused, accepted };

// Decodes the UTF-8 sequence at `bytes[at]` (`at` within `bytes`): its
// length, with its character in *character; 0 when no valid sequence starts
// there (a cut or overlong sequence, a code beyond U+10FFFF, a surrogate
// that `surrogates` refuses).
[[nodiscard]] std::size_t decodeUtf8(std::string_view bytes, std::size_t at, char32_t* character,
                                     Surrogates surrogates = Surrogates::refused);

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing
// beyond U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The wide string for the byte string `bytes`, by the rule above.
std::u16string toWide(std::string_view bytes);

// The UTF-8 byte string for the wide string `units`.
std::string toBytes(std::u16string_view units);

// The same conversions written into room the caller provides, so that a
// huge string is held once and not copied again:

// The number of units of toWide(bytes); *readAsUtf8 tells which rule it took.
std::size_t wideLength(std::string_view bytes, bool* readAsUtf8);

// Writes toWide(bytes) to `out`, which has room for wideLength(bytes) units;
// `readAsUtf8` is what wideLength gave.
void writeWide(std::string_view bytes, bool readAsUtf8, char16_t* out);

// The number of units that toBytes turned into `bytes`, and those units
// written to `out` (room for that many): the exact inverse of toBytes, lone
// surrogates included. Meant for byte strings that toBytes made.
std::size_t ownBytesLength(std::string_view bytes);
void writeOwnBytes(std::string_view bytes, char16_t* out);

// The inverse of toWide for units read as Windows-1252: the bytes again. A
// unit that no Windows-1252 byte gives becomes '?'.
std::string toWindows1252(std::u16string_view units);

}  // namespace cardwharf::automation

#endif  // CARDWHARF_AUTOMATION_CHARSET_H_
