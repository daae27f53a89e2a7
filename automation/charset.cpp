/*
 * Converts between byte strings and UTF-16 by the header's rule. decodeUtf8 checks one sequence,
 * and isValidUtf8 uses it to pick the rule for a whole string. The length and write functions come
 * in pairs, so callers size the room first and fill it second. ownBytesLength and writeOwnBytes
 * decode with surrogates accepted, so that they undo toBytes.
 */
#include "automation/charset.h"

#include <cstdint>

namespace cardwharf::automation {
namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; the undefined ones map to the C1
// control of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Picks 1 to 4 bytes by the code's range; 0xFC becomes 0xC3 0xBC. Surrogate codes take the
// three-byte branch.
void appendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// `i` must be below s.size(), because the lead byte is read unchecked. Lead bytes 0xC0, 0xC1 and
// those above 0xF4 never start a valid sequence. `min` rejects the other overlong forms: 0xE0 0x80
// 0x80 decodes to 0, which is below 0x800, so the call gives 0.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t* cp, Surrogates surrogates) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  std::size_t n;
  char32_t value;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF) return 0;
  // 0xED 0xA0 0x80 decodes to 0xD800 and is refused here by default.
  if (value >= 0xD800 && value <= 0xDFFF && surrogates == Surrogates::refused) return 0;
  *cp = value;
  return n;
}

bool isValidUtf8(std::string_view bytes) {
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = decodeUtf8(bytes, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t wideLength(std::string_view bytes, bool* readAsUtf8) {
  *readAsUtf8 = isValidUtf8(bytes);
  // Invalid UTF-8 is read as one unit per byte.
  if (!*readAsUtf8) return bytes.size();
  // Valid UTF-8 holds no surrogates, so decoding it with surrogates accepted gives the same
  // characters.
  return ownBytesLength(bytes);
}

void writeWide(std::string_view bytes, bool readAsUtf8, char16_t* out) {
  if (readAsUtf8) {
    writeOwnBytes(bytes, out);
    return;
  }
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    *out++ = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
  }
}

std::size_t ownBytesLength(std::string_view bytes) {
  std::size_t units = 0;
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = decodeUtf8(bytes, i, &cp, Surrogates::accepted);
    if (n == 0) n = 1, cp = 0xFFFD;  // not made by toBytes: one unit a byte
    units += cp >= 0x10000 ? 2 : 1;
    i += n;
  }
  return units;
}

void writeOwnBytes(std::string_view bytes, char16_t* out) {
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = decodeUtf8(bytes, i, &cp, Surrogates::accepted);
    if (n == 0) n = 1, cp = 0xFFFD;
    if (cp < 0x10000) {
      *out++ = static_cast<char16_t>(cp);
    } else {
      // For example, 0x1F600 becomes 0xF600, which splits into 0xD83D and 0xDE00.
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    i += n;
  }
}

std::u16string toWide(std::string_view bytes) {
  bool readAsUtf8 = false;
  // Measuring first lets the string be allocated once, at its final size.
  std::u16string out(wideLength(bytes, &readAsUtf8), u'\0');
  writeWide(bytes, readAsUtf8, out.data());
  return out;
}

std::string toWindows1252(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (char16_t u : units) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out += static_cast<char>(u);
      continue;
    }
    char byte = '?';
    // A unit found in the table becomes the byte 0x80 plus its index; any other unit stays '?'.
    for (unsigned k = 0; k < 32; ++k) {
      if (kCp1252High[k] == u) byte = static_cast<char>(0x80 + k);
    }
    out += byte;
  }
  return out;
}

std::string toBytes(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    // Only a high surrogate followed by a low one is joined: 0xD83D 0xDE00 gives 0x10000 + 0xF400
    // + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(u, out);  // a lone surrogate gets its three-byte form
  }
  return out;
}

}  // namespace cardwharf::automation
