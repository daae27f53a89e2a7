/*
 * Rewrites text for a terminal by decoding it one UTF-8 sequence at a time. Each sequence is
 * copied unchanged unless it is a control character, a direction-setting character or not valid
 * UTF-8, which become escapes.
 */
#include "quillmere/visible_text.h"

#include <cstdio>

#include "automation/charset.h"

namespace cardwharf::quillmere {

std::string visibleText(std::string_view text) {
  std::string out;
  char escape[16];  // room for any value the formats below can print
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = automation::decodeUtf8(text, i, &c);
    // On an invalid sequence only its first byte is escaped and decoding restarts at the next
    // byte, so every bad byte gets its own escape.
    if (n == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += escape;
      n = 1;
    } else if (isControlCharacter(c)) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
      out += escape;
    } else if (isBidiFormatting(c)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::size_t visibleWidth(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (bits 10xxxxxx). A 7-byte name with one
  // two-byte character counts 6.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace cardwharf::quillmere
