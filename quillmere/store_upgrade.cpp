// The upgrade of a store made by an older version, and what readers show for
// the entries of a store that has not been upgraded yet.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "quillmere/entry_uid.h"
#include "quillmere/store.h"
#include "quillmere/store_schema.h"

namespace cardwharf::quillmere {
namespace {

// A statement prepared for one use, finalized whatever way out is taken.
class OneStatement {
 public:
  OneStatement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
  }
  OneStatement(const OneStatement&) = delete;
  OneStatement& operator=(const OneStatement&) = delete;
  ~OneStatement() { sqlite3_finalize(s_); }
  int prepared() const { return rc_; }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_;
};

std::string text(sqlite3_stmt* s, int column) {
  const unsigned char* value = sqlite3_column_text(s, column);
  return value == nullptr ? std::string()
                          : std::string(reinterpret_cast<const char*>(value),
                                        static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
}

struct Unnamed {
  std::int64_t id;
  std::string uid;
};

}  // namespace

std::pair<std::string, std::string> Store::namesOfBook(std::int64_t book) {
  OneStatement s(db_,
                 "SELECT b.name, a.name FROM books b JOIN accounts a ON a.id = b.account_id "
                 "WHERE b.id = ?1");
  if (s.prepared() != SQLITE_OK) fail("Could not read the address books", s.prepared());
  sqlite3_bind_int64(s.get(), 1, book);
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return {text(s.get(), 0), text(s.get(), 1)};
  if (rc != SQLITE_DONE) fail("Could not read the address books", rc);
  return {};
}

std::int64_t Store::lastChange() {
  // A change lands in the write-ahead log first and in the store file when
  // the log is copied back: the later of the two is the last change. An
  // empty log holds none (every reader may make one).
  std::int64_t latest = 0;
  for (const std::string& file : {path_, path_ + "-wal"}) {
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && st.st_size > 0) {
      latest = std::max<std::int64_t>(latest, static_cast<std::int64_t>(st.st_mtim.tv_sec));
    }
  }
  return latest != 0 ? latest : static_cast<std::int64_t>(std::time(nullptr));
}

void Store::upgrade() {
  auto unnamedEntries = [&] {
    OneStatement s(db_, "SELECT 1 FROM entries WHERE uid IS NULL LIMIT 1");
    if (s.prepared() != SQLITE_OK) fail("Could not read the entries", s.prepared());
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("Could not read the entries", rc);
    return rc == SQLITE_ROW;
  };
  if (schemaVersion_ >= kSchemaVersion && !unnamedEntries()) return;

  // Taken before this upgrade touches the file, as readers took it.
  std::int64_t changed = lastChange();
  Transaction transaction(*this);
  // Another program may have upgraded the store since it was opened.
  int version = 0;
  {
    OneStatement s(db_, "PRAGMA user_version");
    if (s.prepared() != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_ROW) {
      fail("Could not upgrade the address book store", sqlite3_errcode(db_));
    }
    version = sqlite3_column_int(s.get(), 0);
  }
  if (version < 2) {
    int rc = sqlite3_exec(db_, kUpgradeToVersion2, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail("Could not upgrade the address book store", rc);
  }

  // Every entry without a UUID gets the one that readers have shown for it.
  std::vector<Unnamed> unnamed;
  {
    OneStatement s(db_,
                   "SELECT e.id, e.name, b.name, a.name FROM entries e "
                   "JOIN books b ON b.id = e.book_id JOIN accounts a ON a.id = b.account_id "
                   "WHERE e.uid IS NULL");
    if (s.prepared() != SQLITE_OK) fail("Could not read the entries", s.prepared());
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      std::int64_t id = sqlite3_column_int64(s.get(), 0);
      unnamed.push_back({id, legacyUid(text(s.get(), 3), text(s.get(), 2), id, text(s.get(), 1))});
    }
    if (rc != SQLITE_DONE) fail("Could not read the entries", rc);
  }
  {
    OneStatement s(db_,
                   "UPDATE entries SET uid = ?1, changed = coalesce(changed, ?2) WHERE id = ?3");
    if (s.prepared() != SQLITE_OK) fail("Could not upgrade the address book store", s.prepared());
    for (const Unnamed& u : unnamed) {
      sqlite3_bind_text(s.get(), 1, u.uid.data(), static_cast<int>(u.uid.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s.get(), 2, changed);
      sqlite3_bind_int64(s.get(), 3, u.id);
      int rc = sqlite3_step(s.get());
      sqlite3_reset(s.get());
      if (rc != SQLITE_DONE) fail("Could not upgrade the address book store", rc);
    }
  }
  std::string mark = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
  int rc = sqlite3_exec(db_, mark.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail("Could not upgrade the address book store", rc);
  transaction.commit();
  schemaVersion_ = kSchemaVersion;
}

}  // namespace cardwharf::quillmere
