#include "quillmere/book_push.h"

#include <openssl/evp.h>

#include <chrono>
#include <map>

#include "quillmere/card_comparison.h"
#include "quillmere/carddav_discovery.h"
#include "quillmere/carddav_xml.h"
#include "quillmere/visible_text.h"

namespace cardwharf::quillmere {
namespace {

constexpr const char* kCardType = "Content-Type: text/vcard; charset=utf-8";
// Failures of a server that are likely to strike every card: after this
// many cards in a row, the push stops rather than wait through every one.
constexpr int kFailuresInARowThatStop = 3;

std::string statusWords(const DavAnswer& answer) {
  return std::to_string(answer.status) + (answer.reason.empty() ? "" : " " + answer.reason);
}

struct Card {
  std::string uid;
  std::string name;  // as the entry's card shows it
  std::string text;
  std::string hash;
};

// Why the push ends early: the cause is reported once.
struct PushStopped {
  std::string sentence;
};

class Pusher {
 public:
  Pusher(Store& store, DavClient& client, const AddressBook& book, const PushOptions& options,
         PushOutcome& outcome)
      : store_(store), client_(client), book_(book), options_(options), outcome_(outcome) {}

  // Reads what the address book holds now, and what the store remembers.
  void readState() {
    DavAnswer answer = client_.send("PROPFIND", book_.url,
                                    {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
                                    listingPropfind());
    std::optional<std::vector<DavResource>> resources;
    if (answer.status == 207) resources = parseMultistatus(answer.body);
    if (!resources) {
      throw PushError(
          "the address book " + book_.url.text + " cannot be listed (" +
          (answer.status == 207 ? "its answer cannot be read as WebDAV" : statusWords(answer)) +
          ")");
    }
    for (const DavResource& r : *resources) {
      std::optional<ServerUrl> url = resolveReference(book_.url, r.href);
      if (!url || r.collection || (r.status != 0 && r.status != 200)) continue;
      onServer_[decodedPath(url->path)] = r.etag.value_or("");
    }
    for (PushedCard& p : store_.pushedCards(book_.url.text)) remembered_[p.uid] = std::move(p);
  }

  void push(const Card& card) {
    std::string href = book_.url.path + card.uid + ".vcf";
    ServerUrl url = book_.url;
    url.path = href;
    url.text = url.origin() + href;
    auto remembered = remembered_.find(card.uid);
    auto there = onServer_.find(decodedPath(href));
    if (remembered != remembered_.end()) {
      const PushedCard& before = remembered->second;
      if (there == onServer_.end()) {
        if (options_.overwrite) return create(card, url);
        ++outcome_.deletedOnServer;
        outcome_.reports.push_back("the card of " + quoted(card.name) + " (" + url.text +
                                   ") was deleted on the server since it was pushed; it is not "
                                   "sent again (--overwrite sends it)");
        return;
      }
      if (there->second == before.etag && !before.etag.empty()) {
        if (before.cardHash == card.hash) {
          ++outcome_.alreadyThere;
          return;
        }
        // Changed here only: the server still has what it confirmed.
        return replace(card, url, before.etag);
      }
    } else if (there == onServer_.end()) {
      return create(card, url);
    }
    // The server holds something under the card's name that this push did
    // not confirm: it may be the very card, from a push that was cut off.
    compareWithServer(card, url, there->second);
  }

  // Counts the rest of the cards as failed, once the push has stopped.
  void stopped(std::size_t left, const std::string& sentence) {
    outcome_.failed += left;
    outcome_.reports.push_back(sentence);
  }

  void reportFailures() {
    for (const auto& [cause, names] : failures_) {
      std::string list;
      for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
        list += (i == 0 ? "" : ", ") + quoted(names[i]);
      }
      if (names.size() > 5) list += " and " + std::to_string(names.size() - 5) + " more";
      outcome_.reports.push_back(std::to_string(names.size()) +
                                 (names.size() == 1 ? " card was" : " cards were") +
                                 " not pushed: " + cause + " (" + list + ")");
    }
  }

 private:
  static std::string quoted(const std::string& name) { return "\"" + visibleText(name) + "\""; }

  DavAnswer put(const Card& card, const ServerUrl& url, const std::string& condition) {
    return client_.send("PUT", url, {kCardType, condition}, card.text);
  }

  void create(const Card& card, const ServerUrl& url) {
    DavAnswer answer = put(card, url, "If-None-Match: *");
    if (answer.status == 412) return compareWithServer(card, url, std::nullopt);
    settle(card, url, answer);
  }

  void replace(const Card& card, const ServerUrl& url, const std::string& etag) {
    DavAnswer answer = put(card, url, "If-Match: " + etag);
    if (answer.status == 412) return compareWithServer(card, url, std::nullopt);
    settle(card, url, answer);
  }

  // The answer to a PUT that made or replaced the card.
  void settle(const Card& card, const ServerUrl& url, const DavAnswer& answer) {
    if (answer.status >= 200 && answer.status <= 299) {
      failuresInARow_ = 0;
      ++outcome_.sent;
      std::string etag = answer.etag.empty() ? etagOf(url) : answer.etag;
      if (!etag.empty()) remember(card, url, etag);
      return;
    }
    if (answer.status == 409 && answer.body.find("uid-conflict") != std::string::npos) {
      conflict(card, url,
               "the address book holds another card with the same UID under another name");
      return;
    }
    fail(card, "the server answered " + statusWords(answer), answer.status >= 500);
  }

  // Compares what the server holds at `url` with `card`: the same content
  // is the card, pushed before; other content is a conflict, kept unless
  // told to overwrite.
  void compareWithServer(const Card& card, const ServerUrl& url,
                         std::optional<std::string> listedEtag) {
    std::vector<std::string> headers;
    if (card.text.find("\r\nVERSION:4.0\r\n") != std::string::npos) {
      // Some servers give vCard 3.0 unless asked for the version they were sent.
      headers.push_back("Accept: text/vcard; version=4.0, text/vcard;q=0.5");
    }
    DavAnswer answer = client_.send("GET", url, headers);
    if (answer.status == 404) {
      // Gone since the listing: made anew.
      if (!listedEtag)
        return fail(card, "it disappeared from the server while being pushed", false);
      return create(card, url);
    }
    if (answer.status < 200 || answer.status > 299) {
      return fail(card,
                  "the server refused to show the card it holds under that name (" +
                      statusWords(answer) + ")",
                  answer.status >= 500);
    }
    std::string etag = !answer.etag.empty() ? answer.etag : listedEtag.value_or("");
    if (sameCard(answer.body, card.text)) {
      failuresInARow_ = 0;
      ++outcome_.alreadyThere;
      if (!etag.empty()) remember(card, url, etag);
      return;
    }
    if (options_.overwrite && !etag.empty()) {
      DavAnswer replaced = put(card, url, "If-Match: " + etag);
      if (replaced.status != 412) return settle(card, url, replaced);
    }
    conflict(card, url, "the server holds other content under its name");
  }

  void conflict(const Card& card, const ServerUrl& url, const std::string& why) {
    failuresInARow_ = 0;
    ++outcome_.conflicts;
    outcome_.reports.push_back("conflict: the card of " + quoted(card.name) + " (" + url.text +
                               ") was left as it is on the server: " + why +
                               (options_.overwrite ? "" : " (--overwrite replaces it)"));
  }

  void fail(const Card& card, const std::string& cause, bool serverFailing) {
    ++outcome_.failed;
    failures_[cause].push_back(card.name);
    failuresInARow_ = serverFailing ? failuresInARow_ + 1 : 0;
    if (failuresInARow_ >= kFailuresInARowThatStop) {
      throw PushStopped{"the push stopped: the server failed " + std::to_string(failuresInARow_) +
                        " cards in a row, each " +
                        std::to_string(options_.connection.retryPauses.size() + 1) + " times"};
    }
  }

  // The ETag of the resource at `url`, for a server that did not say it
  // when it took the card; "" when it does not say it now either.
  std::string etagOf(const ServerUrl& url) {
    DavAnswer answer =
        client_.send("PROPFIND", url, {"Depth: 0", "Content-Type: application/xml; charset=utf-8"},
                     listingPropfind());
    if (answer.status != 207) return "";
    std::optional<std::vector<DavResource>> resources = parseMultistatus(answer.body);
    if (!resources || resources->empty()) return "";
    return resources->front().etag.value_or("");
  }

  void remember(const Card& card, const ServerUrl& url, const std::string& etag) {
    store_.rememberPushedCard(book_.url.text, {card.uid, url.path, etag, card.hash});
  }

  Store& store_;
  DavClient& client_;
  const AddressBook& book_;
  const PushOptions& options_;
  PushOutcome& outcome_;
  std::map<std::string, std::string> onServer_;               // decoded path -> ETag
  std::map<std::string, PushedCard> remembered_;              // by UUID
  std::map<std::string, std::vector<std::string>> failures_;  // cause -> names
  int failuresInARow_ = 0;
};

VcardVersion versionFor(const PushOptions& options, const AddressBook& book) {
  if (options.version) return *options.version;
  bool takesFour = book.versions.empty();
  for (const std::string& v : book.versions) takesFour = takesFour || v == "4.0";
  return takesFour ? VcardVersion::v4 : VcardVersion::v3;
}

}  // namespace

std::string cardHash(const std::string& card) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(card.data(), card.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw PushError("the card's digest cannot be made");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

PushOutcome pushBook(Store& store, std::int64_t book, const PushOptions& options) {
  auto start = std::chrono::steady_clock::now();
  std::string problem;
  std::optional<ServerUrl> url = parseServerUrl(options.url, &problem);
  if (!url) throw PushError(visibleText(options.url) + " cannot be used: " + problem);
  if (std::string refusal = refusalOf(*url); !refusal.empty()) throw PushError(refusal);

  DavClient client(options.connection);
  AddressBook found = findAddressBook(client, *url, options.addressBookName, options.create);
  PushOutcome outcome;
  outcome.addressBook = found.url.text;
  outcome.created = found.created;

  // The cards are made from one snapshot before anything is sent, so that
  // no read of the store stays open while the push writes to it.
  VcardVersion version = versionFor(options, found);
  std::vector<Card> cards;
  store.forEachEntry(book, [&](const StoredEntry& entry) {
    std::string text = entryVcard(entry, version);
    cards.push_back({entry.uid, displayName(entry), text, cardHash(text)});
  });
  outcome.entries = cards.size();

  Pusher pusher(store, client, found, options, outcome);
  std::size_t done = 0;
  try {
    pusher.readState();
    for (const Card& card : cards) {
      pusher.push(card);
      ++done;
      if (options.progress) options.progress(done, cards.size());
    }
  } catch (const PushStopped& stop) {
    pusher.stopped(cards.size() - done - 1, stop.sentence);
  } catch (const DavError& e) {
    pusher.stopped(cards.size() - done, e.what());
  } catch (const StoreError& e) {
    pusher.stopped(cards.size() - done, e.what());
  } catch (const PushError& e) {
    if (done == 0) throw;  // the address book cannot be listed: the push has not begun
    pusher.stopped(cards.size() - done, e.what());
  }
  pusher.reportFailures();
  outcome.statistics = client.statistics();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

}  // namespace cardwharf::quillmere
