// The XML that a CardDAV push exchanges with a server: the request bodies
// it sends (PROPFIND, extended MKCOL) and the multi-status answers it reads,
// parsed with libxml2 without fetching anything from the network and
// without expanding entities. Pure functions; any thread.

#ifndef CARDWHARF_QUILLMERE_CARDDAV_XML_H_
#define CARDWHARF_QUILLMERE_CARDDAV_XML_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardwharf::quillmere {

// One <response> of a multi-status answer: the properties the server gave
// with a 200 status. Properties it did not give are empty.
struct DavResource {
  std::string href;  // as the server wrote it
  int status = 0;    // of the response itself, when it gave one (404: gone)
  std::optional<std::string> etag;
  std::optional<std::string> displayName;
  bool collection = false;
  bool addressBook = false;
  bool calendar = false;
  bool principal = false;
  std::optional<std::string> currentUserPrincipal;  // an href
  std::vector<std::string> addressBookHomes;        // hrefs
  std::vector<std::string> addressDataVersions;     // vCard versions the book takes
};

// Parses the multi-status answer `xml`. Gives nothing when it is not
// well-formed XML with a DAV: multistatus at its root.
[[nodiscard]] std::optional<std::vector<DavResource>> parseMultistatus(std::string_view xml);

// The body of a PROPFIND that asks what a discovery needs to know of a
// resource: its type, name, principal and address book homes.
[[nodiscard]] std::string discoveryPropfind();

// The body of a PROPFIND that asks for the members of an address book
// with their ETags.
[[nodiscard]] std::string listingPropfind();

// The body of an extended MKCOL (RFC 5689) that makes an address book
// named `displayName`.
[[nodiscard]] std::string addressBookMkcol(const std::string& displayName);

// `text` with the characters that XML gives a meaning to as references.
[[nodiscard]] std::string xmlEscaped(std::string_view text);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_CARDDAV_XML_H_
