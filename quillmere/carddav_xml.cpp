#include "quillmere/carddav_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>

namespace cardwharf::quillmere {
namespace {

constexpr const char* kDav = "DAV:";
constexpr const char* kCardDav = "urn:ietf:params:xml:ns:carddav";
constexpr const char* kCalDav = "urn:ietf:params:xml:ns:caldav";

struct DocumentDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool is(const xmlNode* node, const char* ns, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::string textOf(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return "";
  std::string out(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return out;
}

std::string attributeOf(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return "";
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

// The code of a status line "HTTP/1.1 200 OK", or 0.
int statusCode(const std::string& line) {
  std::string text = trimmed(line);
  std::size_t space = text.find(' ');
  if (space == std::string::npos || text.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

// The hrefs directly inside `node`.
std::vector<std::string> hrefsIn(const xmlNode* node) {
  std::vector<std::string> out;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (is(c, kDav, "href")) out.push_back(trimmed(textOf(c)));
  }
  return out;
}

void readProperty(const xmlNode* p, DavResource* resource) {
  if (is(p, kDav, "getetag")) {
    resource->etag = trimmed(textOf(p));
  } else if (is(p, kDav, "displayname")) {
    resource->displayName = textOf(p);
  } else if (is(p, kDav, "resourcetype")) {
    for (const xmlNode* t = p->children; t != nullptr; t = t->next) {
      if (is(t, kDav, "collection")) resource->collection = true;
      if (is(t, kDav, "principal")) resource->principal = true;
      if (is(t, kCardDav, "addressbook")) resource->addressBook = true;
      if (is(t, kCalDav, "calendar")) resource->calendar = true;
    }
  } else if (is(p, kDav, "current-user-principal")) {
    std::vector<std::string> hrefs = hrefsIn(p);
    if (!hrefs.empty()) resource->currentUserPrincipal = hrefs.front();
  } else if (is(p, kCardDav, "addressbook-home-set")) {
    resource->addressBookHomes = hrefsIn(p);
  } else if (is(p, kCardDav, "supported-address-data")) {
    for (const xmlNode* t = p->children; t != nullptr; t = t->next) {
      if (!is(t, kCardDav, "address-data-type")) continue;
      std::string type = attributeOf(t, "content-type");
      if (type.empty() || type == "text/vcard") {
        std::string version = attributeOf(t, "version");
        resource->addressDataVersions.push_back(version.empty() ? "3.0" : version);
      }
    }
  }
}

DavResource readResponse(const xmlNode* response) {
  DavResource resource;
  for (const xmlNode* c = response->children; c != nullptr; c = c->next) {
    if (is(c, kDav, "href") && resource.href.empty()) {
      resource.href = trimmed(textOf(c));
    } else if (is(c, kDav, "status")) {
      resource.status = statusCode(textOf(c));
    } else if (is(c, kDav, "propstat")) {
      const xmlNode* prop = nullptr;
      int status = 0;
      for (const xmlNode* s = c->children; s != nullptr; s = s->next) {
        if (is(s, kDav, "prop")) prop = s;
        if (is(s, kDav, "status")) status = statusCode(textOf(s));
      }
      if (prop == nullptr || status < 200 || status > 299) continue;
      for (const xmlNode* p = prop->children; p != nullptr; p = p->next) {
        readProperty(p, &resource);
      }
    }
  }
  return resource;
}

}  // namespace

std::optional<std::vector<DavResource>> parseMultistatus(std::string_view xml) {
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // No network, no external entities, no DTD loading; errors are not printed.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocumentDeleter> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options));
  if (!doc) return std::nullopt;
  // A server has no reason to send a document type; one with entities of
  // its own is refused rather than expanded.
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!is(root, kDav, "multistatus")) return std::nullopt;
  std::vector<DavResource> out;
  for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
    if (is(c, kDav, "response")) out.push_back(readResponse(c));
  }
  return out;
}

std::string discoveryPropfind() {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
  <D:prop>
    <D:resourcetype/>
    <D:displayname/>
    <D:current-user-principal/>
    <C:addressbook-home-set/>
    <C:supported-address-data/>
  </D:prop>
</D:propfind>
)";
}

std::string listingPropfind() {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:">
  <D:prop>
    <D:resourcetype/>
    <D:getetag/>
  </D:prop>
</D:propfind>
)";
}

std::string addressBookMkcol(const std::string& displayName) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
  <D:set>
    <D:prop>
      <D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>
      <D:displayname>)" +
         xmlEscaped(displayName) + R"(</D:displayname>
    </D:prop>
  </D:set>
</D:mkcol>
)";
}

std::string xmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // XML 1.0 has no place for the other control characters.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
    }
  }
  return out;
}

}  // namespace cardwharf::quillmere
