// The layout of the store's tables, for store.cpp and store_upgrade.cpp only.
//
// Adding an entry or a field is one insert into one table that touches no
// index but the table's own row key, at the end of it: a commit writes one
// page of the store's log, seldom more. So entries have no index by book (a
// book's entries are found by going through all entries, in the order they
// were made), and a field's row key is its place in the store: its entry's
// id times 2^24 plus its position in the entry, so that an entry's fields
// lie together and in order, with no index to find them by.

#ifndef CARDWHARF_QUILLMERE_STORE_SCHEMA_H_
#define CARDWHARF_QUILLMERE_STORE_SCHEMA_H_

#include <cstdint>

namespace cardwharf::quillmere {

// The positions an entry's fields may take, and the largest entry id whose
// fields' keys SQLite's 64-bit row keys hold with room to spare.
inline constexpr std::int64_t kFieldsPerEntry = std::int64_t{1} << 24;
inline constexpr std::int64_t kLastEntryId = std::int64_t{1} << 38;

// The page size of a new store, SQLite's smallest. A commit writes whole
// pages to the log, and what makes a commit slow is mostly the log written
// to the disk at each checkpoint: a small page writes an eighth of what
// SQLite's default page would for the same row. (Pages of 1 KiB or more
// measured slower with a conversion's contacts; reading a book of 100,000
// entries takes a tenth longer than with 1 KiB.)
inline constexpr int kPageSize = 512;

// The log is copied back into the store (and written to the disk) once it
// holds this many bytes of pages: as often, in bytes, as SQLite's default
// of 1000 pages of 4096 bytes.
inline constexpr int kCheckpointBytes = 4096 * 1000;

// The tables of the current version. `entries.changed` is when the entry
// last changed: when it was made, or when a field was last added to it.
// `entry_id` and `position` take no room: they are worked out from the key
// when read. The columns of entries and fields stand apart, for the upgrade
// to make the tables under other names first.
inline constexpr const char* kEntriesColumns = R"sql((
  id INTEGER PRIMARY KEY,
  book_id INTEGER NOT NULL REFERENCES books(id),
  name TEXT NOT NULL,
  uid TEXT NOT NULL,
  changed INTEGER NOT NULL))sql";
inline constexpr const char* kFieldsColumns = R"sql((
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  kind INTEGER NOT NULL,
  value TEXT NOT NULL,
  entry_id INTEGER AS (id >> 24) VIRTUAL,
  position INTEGER AS (id & 16777215) VIRTUAL))sql";
inline constexpr const char* kAccountsAndBooks = R"sql(
CREATE TABLE accounts(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE);
CREATE TABLE books(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL,
  UNIQUE(account_id, name));
)sql";

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_STORE_SCHEMA_H_
