// What a push remembers: the cards it put into address books on servers.

#include <sqlite3.h>

#include "quillmere/store.h"

namespace cardwharf::quillmere {
namespace {

// Kept apart from the books: keyed by the address book's URL and the
// entry's UUID, so that it stays true whatever becomes of the entries' rows.
constexpr const char* kPushTable = R"sql(
CREATE TABLE IF NOT EXISTS pushed_cards(
  collection TEXT NOT NULL,
  uid TEXT NOT NULL,
  href TEXT NOT NULL,
  etag TEXT NOT NULL,
  card_hash TEXT NOT NULL,
  PRIMARY KEY(collection, uid)) WITHOUT ROWID;
)sql";

}  // namespace

void Store::ensurePushTable() {
  if (hasPushTable_) return;
  int rc = sqlite3_exec(db_.get(), kPushTable, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail("Could not prepare the store to remember pushed cards", rc);
  hasPushTable_ = true;
}

std::vector<PushedCard> Store::pushedCards(const std::string& collection) {
  ensurePushTable();
  Statement statement =
      prepareOnce("SELECT uid, href, etag, card_hash FROM pushed_cards WHERE collection = ?1",
                  "Could not read the pushed cards");
  sqlite3_stmt* s = statement.get();
  bindText(s, 1, collection);
  std::vector<PushedCard> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    out.push_back({columnText(s, 0), columnText(s, 1), columnText(s, 2), columnText(s, 3)});
  }
  if (rc != SQLITE_DONE) fail("Could not read the pushed cards", rc);
  return out;
}

void Store::rememberPushedCard(const std::string& collection, const PushedCard& card) {
  ensurePushTable();
  Statement statement = prepareOnce(
      "INSERT OR REPLACE INTO pushed_cards(collection, uid, href, etag, card_hash) "
      "VALUES(?1, ?2, ?3, ?4, ?5)",
      "Could not remember a pushed card");
  sqlite3_stmt* s = statement.get();
  bindText(s, 1, collection);
  bindText(s, 2, card.uid);
  bindText(s, 3, card.href);
  bindText(s, 4, card.etag);
  bindText(s, 5, card.cardHash);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) fail("Could not remember a pushed card", rc);
}

}  // namespace cardwharf::quillmere
