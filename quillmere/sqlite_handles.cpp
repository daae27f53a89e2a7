/*
 * Holds the deleters behind Database and Statement, and wrappers that give SQLite's raw handle to
 * those owners whether or not the call succeeded. It also has text helpers that copy a column's
 * exact bytes and bind text without copying it.
 */
#include "quillmere/sqlite_handles.h"

#include <sqlite3.h>

namespace cardwharf::quillmere {

void CloseDatabase::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

void FinalizeStatement::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

int openDatabase(const std::string& name, int flags, Database* db) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // The handle is stored even on failure, so the connection SQLite made to report the error is
  // still closed by its owner.
  db->reset(raw);
  return rc;
}

int prepare(sqlite3* db, const char* sql, Statement* statement, unsigned flags) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql, -1, flags, &raw, nullptr);
  // On failure the owner may hold null, which the deleter passes to sqlite3_finalize.
  statement->reset(raw);
  return rc;
}

std::string columnText(sqlite3_stmt* statement, int column) {
  std::string text;
  assignText(text, statement, column);
  return text;
}

void assignText(std::string& target, sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) {
    target.clear();
  } else {
    // The length comes from sqlite3_column_bytes, called after sqlite3_column_text, so text with
    // embedded zero bytes is copied whole.
    target.assign(reinterpret_cast<const char*>(text),
                  static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
  }
}

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

}  // namespace cardwharf::quillmere
