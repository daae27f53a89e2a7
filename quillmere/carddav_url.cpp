#include "quillmere/carddav_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace cardwharf::quillmere {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// The part `part` of `handle`, or nothing when the URL has none.
std::optional<std::string> partOf(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The URL of `handle` taken apart, or nothing with *problem set.
std::optional<ServerUrl> describe(CURLU* handle, std::string* problem) {
  auto refuse = [&](const std::string& why) -> std::optional<ServerUrl> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  std::optional<std::string> scheme = partOf(handle, CURLUPART_SCHEME);
  std::optional<std::string> host = partOf(handle, CURLUPART_HOST);
  std::optional<std::string> port = partOf(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return refuse("it names no server");
  if (*scheme != "http" && *scheme != "https") {
    return refuse("it is not an http: or https: address");
  }
  if (partOf(handle, CURLUPART_USER) || partOf(handle, CURLUPART_PASSWORD)) {
    return refuse(
        "it carries a user name or password (give the user with --user; the password is never "
        "part of the command line)");
  }
  if (partOf(handle, CURLUPART_QUERY) || partOf(handle, CURLUPART_FRAGMENT)) {
    return refuse("it carries a query or fragment (?... or #...)");
  }
  ServerUrl url;
  url.scheme = *scheme;
  url.host = lowerCase(*host);
  if (url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']') {
    url.host = url.host.substr(1, url.host.size() - 2);
  }
  url.port = std::atoi(port->c_str());
  url.path = partOf(handle, CURLUPART_PATH).value_or("/");
  if (url.path.empty()) url.path = "/";
  url.text = url.origin() + url.path;
  return url;
}

}  // namespace

std::string ServerUrl::origin() const {
  bool defaultPort = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + name + (defaultPort ? "" : ":" + std::to_string(port));
}

std::optional<ServerUrl> parseServerUrl(const std::string& text, std::string* problem) {
  UrlHandle handle(curl_url());
  if (!handle) {
    if (problem != nullptr) *problem = "there is not enough memory";
    return std::nullopt;
  }
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    if (problem != nullptr) *problem = "it is not a URL";
    return std::nullopt;
  }
  return describe(handle.get(), problem);
}

std::optional<ServerUrl> resolveReference(const ServerUrl& base, const std::string& reference) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // Setting a relative reference on a handle that holds a URL resolves it.
  if (curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return describe(handle.get(), nullptr);
}

std::string decodedPath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      out += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

bool isLocalHost(const std::string& host) {
  std::string h = lowerCase(host);
  return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

std::string refusalOf(const ServerUrl& url) {
  if (url.scheme == "https") return "";
  if (url.scheme == "http" && isLocalHost(url.host)) return "";
  return "plain http: is refused for " + url.host +
         ": the password and the contacts would cross the network unencrypted; use https:";
}

std::string withTrailingSlash(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

}  // namespace cardwharf::quillmere
