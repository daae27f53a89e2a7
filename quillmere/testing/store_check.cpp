/*
 * Reaches a store file through SQLite directly, apart from the Store under test. integrityOf and
 * numberFrom each open the file read-only, run one statement, read the first column of its first
 * row and close again. StoreConnection instead keeps one handle open for a test's own statements.
 */
#include "quillmere/testing/store_check.h"

#include <sqlite3.h>

namespace cardwharf::testing {

std::string integrityOf(const std::string& path) {
  sqlite3* db = nullptr;
  std::string verdict = "no answer";
  // sqlite3_open_v2 can give a handle even when it fails, so the close below runs on every path;
  // closing a null handle does nothing.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      verdict = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    } else {
      // The prefix is kept, giving "no answer: " followed by SQLite's message.
      verdict += std::string(": ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return verdict;
}

std::int64_t numberFrom(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::int64_t number = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      // Only the first column of the first row is read; any further rows are ignored.
      number = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return number;
}

StoreConnection::StoreConnection(const std::string& path, bool writable) {
  int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Waits up to 5 seconds for a lock held by another connection, instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
}

StoreConnection::~StoreConnection() {
  sqlite3_close(db_);
}

}  // namespace cardwharf::testing
