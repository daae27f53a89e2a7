/*
 * Makes the floor store: the constructor clears files left by an earlier run, opens SQLite, runs
 * the schema and prepares two persistent inserts. store then times writing each contact as one
 * entry row plus one row per field. No transaction is opened, so every insert commits alone. close
 * finalizes the statements, closes the database and deletes its files. contactOfRow builds the
 * contacts that store takes.
 */
#include "bench/store_floor.h"

#include <sqlite3.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "addrbook/field_mapping.h"

namespace cardwharf::bench {
namespace {

constexpr const char* kFloorSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  book_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  uid TEXT NOT NULL,
  changed INTEGER NOT NULL);
CREATE TABLE fields(
  id INTEGER PRIMARY KEY,
  entry_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  kind INTEGER NOT NULL,
  value TEXT NOT NULL);
)sql";

void removeFiles(const std::string& path) {
  std::error_code ignored;
  // The database, its WAL file and its shared-memory file. Errors, such as a file not being there,
  // are ignored.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
}

// A random (version 4) UUID in its lower-case text form.
std::string randomUuid() {
  unsigned char bytes[16];
  // getrandom may give fewer bytes than asked or fail with EINTR, so this loops until all sixteen
  // are filled.
  for (std::size_t have = 0; have < sizeof bytes;) {
    ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno != EINTR) throw std::runtime_error("floor: no random bytes");
    if (n > 0) have += static_cast<std::size_t>(n);
  }
  // Sets the version nibble to 4 and the top two variant bits to 10, as version 4 UUIDs require.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

void bindText(sqlite3_stmt* s, int index, const std::string& text) {
  // SQLITE_STATIC makes SQLite use the text without copying it, so the string must live until the
  // statement is stepped.
  sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// Steps the insert `s` once and makes it ready for the next.
void insert(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  // Resetting before the check leaves the statement reusable whether or not the step succeeded.
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("floor: ") + sqlite3_errmsg(db));
}

}  // namespace

FloorContact contactOfRow(const fieldtyp& row) {
  FloorContact contact;
  // For example, "Ada" and "Lovelace" give "Ada Lovelace".
  contact.name = row[kFirstNameColumn] + " " + row[kLastNameColumn];
  for (const FieldMapping& field : kFieldMapping) {
    contact.fields.emplace_back(std::string(field.name), row[field.column]);
  }
  return contact;
}

StoreFloor::StoreFloor(const std::string& path) : path_(path) {
  removeFiles(path_);
  int rc =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, kFloorSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v3(db_,
                            "INSERT INTO entries(book_id, name, uid, changed) "
                            "VALUES(1, ?1, ?2, ?3)",
                            -1, SQLITE_PREPARE_PERSISTENT, &entry_, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v3(db_,
                            "INSERT INTO fields(entry_id, name, kind, value) "
                            "VALUES(?1, ?2, 1, ?3)",
                            -1, SQLITE_PREPARE_PERSISTENT, &field_, nullptr);
  }
  // The message is read first because close clears db_ and removes the files.
  if (rc != SQLITE_OK) {
    std::string why = sqlite3_errmsg(db_);
    close();
    throw std::runtime_error("floor: cannot make " + path + ": " + why);
  }
}

StoreFloor::~StoreFloor() {
  close();
}

void StoreFloor::close() {
  sqlite3_finalize(entry_);
  sqlite3_finalize(field_);
  sqlite3_close(db_);
  // Null handles make a later close harmless, since finalizing or closing null does nothing.
  entry_ = field_ = nullptr;
  db_ = nullptr;
  removeFiles(path_);
}

double StoreFloor::store(const std::vector<FloorContact>& contacts) {
  auto start = std::chrono::steady_clock::now();
  for (const FloorContact& contact : contacts) {
    std::string uuid = randomUuid();
    bindText(entry_, 1, contact.name);
    bindText(entry_, 2, uuid);
    sqlite3_bind_int64(entry_, 3, static_cast<sqlite3_int64>(std::time(nullptr)));
    insert(db_, entry_);
    // This entry's rowid becomes entry_id for each of its field rows.
    sqlite3_int64 entry = sqlite3_last_insert_rowid(db_);
    for (const auto& [name, value] : contact.fields) {
      sqlite3_bind_int64(field_, 1, entry);
      bindText(field_, 2, name);
      bindText(field_, 3, value);
      insert(db_, field_);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace cardwharf::bench
