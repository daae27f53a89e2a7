/*
 * Makes and checks the text UUIDs of entries. randomUid fills 16 bytes from getrandom. legacyUid
 * hashes a fixed namespace followed by four length-prefixed parts with SHA-1 and keeps the first
 * 16 bytes. Both pass their bytes to format, which stamps the version and variant bits and writes
 * the 36-character lower-case form that isUid accepts.
 */
#include "quillmere/entry_uid.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace cardwharf::quillmere {
namespace {

using Bytes = std::array<unsigned char, 16>;

// The namespace of the name-based identifiers of entries, a random UUID
// chosen once for this purpose: 5952338e-0f22-4954-90b3-81cca3523108.
constexpr Bytes kLegacyNamespace = {0x59, 0x52, 0x33, 0x8e, 0x0f, 0x22, 0x49, 0x54,
                                    0x90, 0xb3, 0x81, 0xcc, 0xa3, 0x52, 0x31, 0x08};

std::string format(Bytes bytes, unsigned version) {
  // The version goes into the high nibble of byte 6, so with version 4 the byte 0x3a becomes 0x4a
  // and the 15th character shows the version.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | (version << 4));
  // Sets the top two bits to 10, so 0xff becomes 0xbf and the 20th character is always 8, 9, a or
  // b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Appends `part` with its length in front, so that no two lists of parts
// give the same name.
void appendPart(std::string& name, std::string_view part) {
  // The part "ann" becomes "3:ann". Without the length, ("an", "nb") and ("ann", "b") would both
  // give "annb".
  name += std::to_string(part.size());
  name += ':';
  name.append(part);
}

}  // namespace

automation::Result<std::string> randomUid() {
  Bytes bytes;
  std::size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
    if (n < 0) {
      automation::Error error = automation::Error::fromErrno("getrandom");
      // A read cut short by a signal is retried, and a short read is continued from `have`.
      if (error.code() == EINTR) continue;
      return automation::Error::fromSentence("Could not make an entry identifier: " + error.text());
    }
    have += static_cast<std::size_t>(n);
  }
  return format(bytes, 4);
}

automation::Result<std::string> legacyUid(std::string_view account, std::string_view book,
                                          std::int64_t entry, std::string_view name) {
  // The hash input is the namespace's 16 raw bytes followed by the parts, as for a version 5 UUID.
  std::string input(kLegacyNamespace.begin(), kLegacyNamespace.end());
  appendPart(input, account);
  appendPart(input, book);
  appendPart(input, std::to_string(entry));
  appendPart(input, name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1 ||
      size < 16) {
    return automation::Error::fromSentence(
        "Could not make an entry identifier: SHA-1 is not available");
  }
  Bytes bytes;
  std::memcpy(bytes.data(), digest, bytes.size());
  return format(bytes, 5);
}

bool isUid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Positions 8, 13, 18 and 23 must be dashes, and all other positions must be digits or a to f.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace cardwharf::quillmere
