// The addresses a CardDAV push talks to: parsing them (with libcurl's URL
// parser), resolving the references that servers answer with, and the rule
// of which of them may be reached at all. Pure functions; any thread.

#ifndef CARDWHARF_QUILLMERE_CARDDAV_URL_H_
#define CARDWHARF_QUILLMERE_CARDDAV_URL_H_

#include <optional>
#include <string>

namespace cardwharf::quillmere {

struct ServerUrl {
  std::string scheme;  // "http" or "https", lower-case
  std::string host;    // without the brackets of an IPv6 address
  int port = 0;        // the one given, else the scheme's
  std::string path;    // percent-encoded as given, never empty ("/" at least)
  std::string text;    // the whole URL, normalised, without user or password

  // The origin "scheme://host[:port]", as the URL names it.
  std::string origin() const;
};

// Parses the absolute URL `text`. Gives nothing when it is not one, or when
// it carries a user or password (those never go into a URL), a query or a
// fragment; *problem then says why.
[[nodiscard]] std::optional<ServerUrl> parseServerUrl(const std::string& text,
                                                      std::string* problem);

// The reference `reference` (an href or a Location, absolute or relative)
// resolved against `base`. Gives nothing when it cannot be resolved.
[[nodiscard]] std::optional<ServerUrl> resolveReference(const ServerUrl& base,
                                                        const std::string& reference);

// `path` with its percent-escapes decoded, for comparing the paths that
// servers write in different ways.
[[nodiscard]] std::string decodedPath(const std::string& path);

// True for 127.0.0.1, ::1 and localhost, the hosts that plain http: may
// reach: what is said to them never crosses a network.
[[nodiscard]] bool isLocalHost(const std::string& host);

// Gives "" when the push may talk to `url`: https:, or http: to a local
// host. Else the sentence that says why not.
[[nodiscard]] std::string refusalOf(const ServerUrl& url);

// `folder` with one "/" at its end.
[[nodiscard]] std::string withTrailingSlash(const std::string& folder);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_CARDDAV_URL_H_
