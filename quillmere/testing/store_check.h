// What SQLite's own check says of a store file, and a connection of a test's
// own to a store file, to read and change it beside the Store under test.
// For tests only.

#ifndef CARDWHARF_QUILLMERE_TESTING_STORE_CHECK_H_
#define CARDWHARF_QUILLMERE_TESTING_STORE_CHECK_H_

#include <cstdint>
#include <string>

struct sqlite3;

namespace cardwharf::testing {

// The first line of PRAGMA integrity_check on the store at `path`, opened
// read-only; "no answer" when it cannot be opened, "no answer: " and
// SQLite's reason when it opens and cannot be asked.
std::string integrityOf(const std::string& path);

// The number that `sql` (a query of one number, such as "PRAGMA
// user_version" or "SELECT count(*) FROM entries") gives for the store at
// `path`, opened read-only; -1 when it cannot be opened or asked.
std::int64_t numberFrom(const std::string& path, const std::string& sql);

// A connection to the store file at `path`, for reading (and writing, when
// `writable`); closed when it goes. get() is null when the file cannot be
// opened.
class StoreConnection {
 public:
  explicit StoreConnection(const std::string& path, bool writable = false);
  StoreConnection(const StoreConnection&) = delete;
  StoreConnection& operator=(const StoreConnection&) = delete;
  ~StoreConnection();

  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace cardwharf::testing

#endif  // CARDWHARF_QUILLMERE_TESTING_STORE_CHECK_H_
