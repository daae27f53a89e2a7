/*
 * Finds, or makes, the CardDAV address book a push goes to, starting from the URL the user gave.
 * findAddressBook first sends a PROPFIND about that URL: an address book is taken at once, a
 * missing one may be made in place, and a plain collection or the server root yields only
 * pointers. The pointers come from that answer, or else from the well-known CardDAV address, or
 * else from the principal. They end as a list of homes, each listed at depth 1 to match books by
 * their shown name. Every request goes through the same DavClient, so its one-server rule covers
 * every address a server names.
 */
#include "quillmere/carddav_discovery.h"

#include <optional>

#include "quillmere/carddav_xml.h"
#include "quillmere/entry_uid.h"
#include "quillmere/visible_text.h"

namespace cardwharf::quillmere {
namespace {

// Bounds the redirects of the well-known lookup: hops 0 to 5 allow six PROPFINDs, so a loop of
// redirects ends.
constexpr int kMostRedirects = 5;

// 404 with the reason "Not Found" gives "404 Not Found"; without a reason it gives just "404".
std::string statusWords(const DavAnswer& answer) {
  return std::to_string(answer.status) + (answer.reason.empty() ? "" : " " + answer.reason);
}

std::string quoted(const std::string& name) {
  return "\"" + visibleText(name) + "\"";
}

// Every PROPFIND asks for the same discovery properties; depth 0 asks about `url` alone, depth 1
// about its members too.
DavAnswer propfind(DavClient& client, const ServerUrl& url, int depth) {
  return client.send(
      "PROPFIND", url,
      {"Depth: " + std::to_string(depth), "Content-Type: application/xml; charset=utf-8"},
      discoveryPropfind());
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Compares paths after decodedPath, each with one trailing slash, so "/ann/books" and
// "/ann/books/" match.
bool samePath(const std::string& a, const std::string& b) {
  return withTrailingSlash(decodedPath(a)) == withTrailingSlash(decodedPath(b));
}

// The resources of a multi-status answer, with their hrefs resolved.
struct Found {
  ServerUrl url;
  DavResource resource;
};

// A body that does not parse as a multistatus is an error; hrefs that cannot be resolved against
// `asked` are dropped without a word.
std::vector<Found> resourcesOf(const ServerUrl& asked, const DavAnswer& answer) {
  std::optional<std::vector<DavResource>> parsed = parseMultistatus(answer.body);
  if (!parsed) {
    throw DiscoveryError("the server at " + asked.origin() +
                         " gave an answer to PROPFIND that cannot be read as WebDAV");
  }
  std::vector<Found> out;
  for (DavResource& r : *parsed) {
    std::optional<ServerUrl> url = resolveReference(asked, r.href);
    if (url) out.push_back({*url, std::move(r)});
  }
  return out;
}

// The response about `asked` itself among `found`.
const Found* selfOf(const ServerUrl& asked, const std::vector<Found>& found) {
  // When no href matches `asked` but the answer holds exactly one response, that response is taken
  // as the one about it.
  for (const Found& f : found) {
    if (samePath(f.url.path, asked.path)) return &f;
  }
  return found.size() == 1 ? &found.front() : nullptr;
}

DiscoveryError notAnAddressBook(const ServerUrl& url, const std::string& why) {
  return DiscoveryError(url.text + " is not an address book: " + why);
}

// What a principal or server root says about the user's address books.
struct Pointers {
  std::optional<ServerUrl> principal;
  std::vector<ServerUrl> homes;
};

// Only the first principal found is kept, while homes from every call add up, duplicates included.
void readPointers(const Found& self, Pointers* pointers) {
  if (self.resource.currentUserPrincipal && !pointers->principal) {
    pointers->principal = resolveReference(self.url, *self.resource.currentUserPrincipal);
  }
  for (const std::string& href : self.resource.addressBookHomes) {
    if (std::optional<ServerUrl> home = resolveReference(self.url, href)) {
      pointers->homes.push_back(*home);
    }
  }
}

// Follows the server's well-known CardDAV address (RFC 6764) to the
// pointers it leads to. Every address on the way is checked by the client.
void readWellKnown(DavClient& client, const ServerUrl& start, Pointers* pointers) {
  // Any answer other than a redirect with a Location header or a 207 ends the lookup quietly and
  // leaves the pointers as they were.
  std::optional<ServerUrl> url = resolveReference(start, "/.well-known/carddav");
  for (int hop = 0; url && hop <= kMostRedirects; ++hop) {
    DavAnswer answer = propfind(client, *url, 0);
    if (isRedirect(answer.status) && !answer.location.empty()) {
      url = resolveReference(*url, answer.location);
      continue;
    }
    if (answer.status != 207) return;
    std::vector<Found> found = resourcesOf(*url, answer);
    if (const Found* self = selfOf(*url, found)) readPointers(*self, pointers);
    return;
  }
}

AddressBook bookOf(const Found& found) {
  AddressBook book;
  book.url = found.url;
  // The book's URL is rebuilt from origin and path, so it ends in "/" whatever form the server's
  // href had.
  book.url.path = withTrailingSlash(book.url.path);
  book.url.text = book.url.origin() + book.url.path;
  book.displayName = found.resource.displayName.value_or("");
  book.versions = found.resource.addressDataVersions;
  return book;
}

// The last segment of `path`, decoded: the name of a book without a
// display name.
std::string lastSegment(const std::string& path) {
  // Trailing slashes are dropped first, so "/ann/work/" gives "work"; a path without any slash is
  // returned whole.
  std::string p = decodedPath(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p.substr(p.find_last_of('/') + 1);
}

// Makes the address book `name` in the home `where` (at `where` itself when
// `atPlace`, else under a new name there).
AddressBook makeAddressBook(DavClient& client, const ServerUrl& where, const std::string& name,
                            bool atPlace = false) {
  // Unless `atPlace` is set, a random uid becomes a new segment under the home, so "/ann/" becomes
  // "/ann/" followed by the uid and a slash.
  std::string path = withTrailingSlash(where.path);
  if (!atPlace) {
    automation::Result<std::string> uid = randomUid();
    if (!uid) throw DiscoveryError(uid.error().text());
    path += *uid + "/";
  }
  std::optional<ServerUrl> url = resolveReference(where, path);
  if (!url) throw DiscoveryError("the address of a new address book cannot be made");
  const ServerUrl& home = where;
  DavAnswer answer = client.send("MKCOL", *url, {"Content-Type: application/xml; charset=utf-8"},
                                 addressBookMkcol(name));
  // Only 201 Created counts as made.
  if (answer.status != 201) {
    throw DiscoveryError("the server refused to make the address book " + quoted(name) + " in " +
                         home.text + " (" + statusWords(answer) + ")");
  }
  AddressBook book;
  book.url = *url;
  book.displayName = name;
  book.created = true;
  return book;
}

}  // namespace

AddressBook findAddressBook(DavClient& client, const ServerUrl& start, const std::string& name,
                            bool create) {
  Pointers pointers;
  // When the server root does not answer PROPFIND with 207, that is no error, because the
  // well-known address may still give pointers.
  bool root = start.path == "/";
  DavAnswer answer = propfind(client, start, 0);
  if (answer.status == 207) {
    std::vector<Found> found = resourcesOf(start, answer);
    const Found* self = selfOf(start, found);
    if (self == nullptr) {
      throw notAnAddressBook(start, "the server's answer does not speak of it");
    }
    // Order matters: an address book is taken before the collection checks, and a calendar is
    // named as one before the general refusal of non-collections.
    if (self->resource.addressBook) return bookOf(*self);
    if (self->resource.calendar) throw notAnAddressBook(start, "it is a calendar");
    if (!self->resource.collection) {
      throw notAnAddressBook(start, "it is a single resource, not a collection");
    }
    readPointers(*self, &pointers);
  } else if (!root) {
    if (answer.status == 404 && create) {
      // Nothing there yet: the address book is made where the URL says.
      return makeAddressBook(client, start, name, true);
    }
    if (answer.status == 404) {
      throw notAnAddressBook(
          start, "the server has nothing at that address (" + statusWords(answer) + ")");
    }
    throw notAnAddressBook(start, "the server answered PROPFIND with " + statusWords(answer));
  }
  // The well-known address is asked only when the start gave no pointer at all.
  if (!pointers.principal && pointers.homes.empty()) readWellKnown(client, start, &pointers);
  if (pointers.homes.empty() && pointers.principal) {
    DavAnswer principal = propfind(client, *pointers.principal, 0);
    if (principal.status == 207) {
      std::vector<Found> found = resourcesOf(*pointers.principal, principal);
      if (const Found* self = selfOf(*pointers.principal, found)) readPointers(*self, &pointers);
    }
  }
  if (pointers.homes.empty()) {
    throw notAnAddressBook(start,
                           "no address book can be found from it (the server names no home of "
                           "address books for this user there)");
  }

  std::vector<AddressBook> named;
  std::vector<std::string> others;
  for (const ServerUrl& home : pointers.homes) {
    DavAnswer listing = propfind(client, home, 1);
    if (listing.status != 207) {
      throw DiscoveryError("the address books in " + home.text + " cannot be listed (" +
                           statusWords(listing) + ")");
    }
    for (const Found& f : resourcesOf(home, listing)) {
      if (!f.resource.addressBook) continue;
      // Books are matched by display name, or by their last path segment when that name is missing
      // or empty.
      std::string shown = f.resource.displayName && !f.resource.displayName->empty()
                              ? *f.resource.displayName
                              : lastSegment(f.url.path);
      if (shown == name) {
        named.push_back(bookOf(f));
      } else {
        others.push_back(quoted(shown));
      }
    }
  }
  // Exactly one match is used. Several are refused, with their URLs listed; none leads either to a
  // new book or to a sentence listing the names found.
  if (named.size() == 1) return named.front();
  if (named.size() > 1) {
    std::string where;
    for (const AddressBook& b : named) where += (where.empty() ? "" : ", ") + b.url.text;
    throw DiscoveryError("several address books are named " + quoted(name) + " (" + where +
                         "): give the URL of the one to push to");
  }
  // A new book goes into the first home only.
  if (create) return makeAddressBook(client, pointers.homes.front(), name);
  std::string list;
  for (const std::string& o : others) list += (list.empty() ? "" : ", ") + o;
  throw DiscoveryError("there is no address book named " + quoted(name) + " in " +
                       pointers.homes.front().text +
                       (list.empty() ? " (there is none at all)" : " (there are " + list + ")") +
                       "; add --create to make it, or --to NAME to pick another");
}

}  // namespace cardwharf::quillmere
