// Text that the quillmere command shows on a terminal: every character that
// could drive the terminal or turn the text around is shown as an escape
// instead. Pure functions; any thread.

#ifndef CARDWHARF_QUILLMERE_VISIBLE_TEXT_H_
#define CARDWHARF_QUILLMERE_VISIBLE_TEXT_H_

#include <string>
#include <string_view>

namespace cardwharf::quillmere {

// The control characters: U+0000 to U+001F and U+007F to U+009F.
constexpr bool isControlCharacter(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The characters that set the direction of the text around them: U+061C,
// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
constexpr bool isBidiFormatting(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// `text` with every control character written as "\x" and two lower-case
// hexadecimal digits ("\x1b"), every direction-setting character as "\u" and
// four ("\u202e"), and every byte that is not part of valid UTF-8 as "\x"
// and the byte's two digits. Everything else is kept as it is.
std::string visibleText(std::string_view text);

// The number of characters of `text`, as a terminal roughly gives them
// columns: its UTF-8 sequences.
std::size_t visibleWidth(std::string_view text);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_VISIBLE_TEXT_H_
