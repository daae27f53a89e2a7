// Owners of SQLite's handles, for the store's files: a Database closes its
// connection and a Statement finalizes its statement when it goes. The one
// place where the store's handles are let go of; with them the reading and
// binding of text that every file of the store does. Each belongs to the
// thread that uses its connection.

#ifndef CARDWHARF_QUILLMERE_SQLITE_HANDLES_H_
#define CARDWHARF_QUILLMERE_SQLITE_HANDLES_H_

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace cardwharf::quillmere {

struct CloseDatabase {
  void operator()(sqlite3* db) const;
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const;
};

using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Opens the database file (or URI) `name` with SQLite's `flags` into *db:
// SQLite's result code. SQLite makes a connection also for most failures,
// to tell why; *db holds it then too.
[[nodiscard]] int openDatabase(const std::string& name, int flags, Database* db);

// Prepares `sql` on `db` into *statement (with SQLite's prepare `flags`):
// SQLite's result code.
[[nodiscard]] int prepare(sqlite3* db, const char* sql, Statement* statement, unsigned flags = 0);

// The text of `column` of the current row; "" for NULL.
[[nodiscard]] std::string columnText(sqlite3_stmt* statement, int column);

// Puts the text of `column` of the current row into `target`, in the room
// it has.
void assignText(std::string& target, sqlite3_stmt* statement, int column);

// Binds `text` to parameter `index`. SQLite reads it in place rather than
// taking a copy: it must stay as it is until the statement has been stepped
// and reset.
void bindText(sqlite3_stmt* statement, int index, std::string_view text);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_SQLITE_HANDLES_H_
