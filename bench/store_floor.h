// The store's floor: what storing contacts costs at the least on this disk,
// written here in SQL of its own and sharing nothing with the store that the
// benchmarks measure against it.
//
// Per contact the floor writes one entry row (book, name, a random UUID, the
// time) and one row for each field (entry, name, kind, value) into two plain
// tables with no index but their own row keys, every insert its own commit,
// in WAL mode with synchronous=NORMAL and SQLite's defaults for everything
// else: its page size, its cache, its checkpoints every 1000 pages. These
// choices are fixed here, whatever the store does.
//
// A StoreFloor belongs to the thread that made it.

#ifndef CARDWHARF_BENCH_STORE_FLOOR_H_
#define CARDWHARF_BENCH_STORE_FLOOR_H_

#include <string>
#include <utility>
#include <vector>

#include "convert/row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cardwharf::bench {

// One contact as the floor stores it: the entry's name, and its fields'
// names and values in order.
struct FloorContact {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The contact that the address book link makes of `row`: an entry named by
// the first and the last name with a blank between, and the seventeen fields
// of the link's mapping, in its order.
FloorContact contactOfRow(const fieldtyp& row);

class StoreFloor {
 public:
  // Makes a new floor store at `path`, replacing one an earlier measurement
  // left. Throws std::runtime_error when it cannot.
  explicit StoreFloor(const std::string& path);
  StoreFloor(const StoreFloor&) = delete;
  StoreFloor& operator=(const StoreFloor&) = delete;
  // Closes the store and removes its files.
  ~StoreFloor();

  // Stores `contacts`, one commit per row; gives the seconds it took. Throws
  // std::runtime_error when a row cannot be stored.
  double store(const std::vector<FloorContact>& contacts);

 private:
  void close();

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* entry_ = nullptr;
  sqlite3_stmt* field_ = nullptr;
};

}  // namespace cardwharf::bench

#endif  // CARDWHARF_BENCH_STORE_FLOOR_H_
