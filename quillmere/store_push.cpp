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

std::string columnText(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  int size = sqlite3_column_bytes(s, column);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

struct Finalize {
  sqlite3_stmt* s;
  ~Finalize() { sqlite3_finalize(s); }
};

void bind(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

}  // namespace

void Store::ensurePushTable() {
  if (hasPushTable_) return;
  int rc = sqlite3_exec(db_, kPushTable, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail("Could not prepare the store to remember pushed cards", rc);
  hasPushTable_ = true;
}

std::vector<PushedCard> Store::pushedCards(const std::string& collection) {
  ensurePushTable();
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(
      db_, "SELECT uid, href, etag, card_hash FROM pushed_cards WHERE collection = ?1", -1, &s,
      nullptr);
  Finalize finalize{s};
  if (rc != SQLITE_OK) fail("Could not read the pushed cards", rc);
  bind(s, 1, collection);
  std::vector<PushedCard> out;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    out.push_back({columnText(s, 0), columnText(s, 1), columnText(s, 2), columnText(s, 3)});
  }
  if (rc != SQLITE_DONE) fail("Could not read the pushed cards", rc);
  return out;
}

void Store::rememberPushedCard(const std::string& collection, const PushedCard& card) {
  ensurePushTable();
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_,
                              "INSERT OR REPLACE INTO pushed_cards(collection, uid, href, etag, "
                              "card_hash) VALUES(?1, ?2, ?3, ?4, ?5)",
                              -1, &s, nullptr);
  Finalize finalize{s};
  if (rc != SQLITE_OK) fail("Could not remember a pushed card", rc);
  bind(s, 1, collection);
  bind(s, 2, card.uid);
  bind(s, 3, card.href);
  bind(s, 4, card.etag);
  bind(s, 5, card.cardHash);
  rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) fail("Could not remember a pushed card", rc);
}

}  // namespace cardwharf::quillmere
