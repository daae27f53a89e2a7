// Transactions, and the removal of entries and books.

#include <sqlite3.h>

#include <optional>

#include "quillmere/store.h"

namespace cardwharf::quillmere {

// Only one transaction per store may be open at a time, tracked by inTransaction_; a write
// transaction begins IMMEDIATE, so it takes the write lock at once and a wait for another writer
// happens here, not at the first change.
Store::Transaction::Transaction(Store& store, Kind kind) : store_(store) {
  if (store_.inTransaction_) {
    throw StoreError(StoreError::Reason::other, "A change of the store is already under way");
  }
  int rc = sqlite3_exec(store_.db_.get(), kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN",
                        nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) store_.fail("Could not change the address book store", rc);
  store_.inTransaction_ = true;
}

// A transaction destroyed before commit, as when an exception passes, is rolled back;
// inTransaction_ is cleared either way so the store can begin the next one.
Store::Transaction::~Transaction() {
  if (open_) {
    sqlite3_exec(store_.db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    store_.lastEntry_ = {};  // what it knew of the last entry may be undone
  }
  store_.inTransaction_ = false;
}

// open_ is cleared only after COMMIT succeeds; if fail throws, the destructor still rolls back.
void Store::Transaction::commit() {
  int rc = sqlite3_exec(store_.db_.get(), "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) store_.fail("Could not change the address book store", rc);
  open_ = false;
  store_.inTransaction_ = false;
}

// Joins the caller's transaction when one is open, and otherwise makes one of its own and commits
// it at the end.
void Store::removeEntries(const std::vector<std::int64_t>& ids) {
  std::optional<Transaction> own;
  if (!inTransaction_) own.emplace(*this);
  // Fields go before their entries; a field's key is its entry id times 2^24 plus its position, so
  // entry 3's fields are the keys 50331648 to 67108863.
  for (const char* sql :
       {"DELETE FROM fields WHERE id >= ?1 * 16777216 AND id < (?1 + 1) * 16777216",
        "DELETE FROM entries WHERE id = ?1"}) {
    Statement s = prepareOnce(sql, "Could not remove the entries");
    for (std::int64_t id : ids) {
      sqlite3_bind_int64(s.get(), 1, id);
      int rc = sqlite3_step(s.get());
      // The same prepared statement is run again for each id, so it is reset after each step; the
      // result checked is that of the step.
      sqlite3_reset(s.get());
      if (rc != SQLITE_DONE) fail("Could not remove the entries", rc);
    }
  }
  if (own) own->commit();
  lastEntry_ = {};  // it may be gone
}

// Returns how many entries the book held, counted inside the same transaction before fields,
// entries and the book are removed, in that order, since fields are found through their entries.
std::int64_t Store::removeBook(std::int64_t book) {
  Transaction transaction(*this);
  std::int64_t entries = countEntries(book);
  for (const char* sql :
       {"DELETE FROM fields WHERE id IN (SELECT f.id FROM entries e CROSS JOIN fields f "
        "ON f.id >= e.id * 16777216 AND f.id < (e.id + 1) * 16777216 WHERE e.book_id = ?1)",
        "DELETE FROM entries WHERE book_id = ?1", "DELETE FROM books WHERE id = ?1"}) {
    Statement s = prepareOnce(sql, "Could not remove the address book");
    sqlite3_bind_int64(s.get(), 1, book);
    if (int rc = sqlite3_step(s.get()); rc != SQLITE_DONE) {
      fail("Could not remove the address book", rc);
    }
  }
  transaction.commit();
  lastEntry_ = {};
  return entries;
}

}  // namespace cardwharf::quillmere
