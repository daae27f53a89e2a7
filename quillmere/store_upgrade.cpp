// The upgrade of a store made by an older version, and what readers show for
// the entries of a store that has not been upgraded yet.
//
// Versions 1 and 2 kept fields in a table of their own row ids with an index
// by entry, and entries with an index by book (and, in version 2, one by
// UUID). The upgrade writes entries and fields anew in the current layout
// under other names, drops the old tables with their indexes and trigger,
// and gives the new ones their names, all in one transaction: a kill at any
// moment leaves the old store or the new one. Entry ids, names, UUIDs and
// times, and every field with its name, kind, value and place, stay as they
// were. Tables, indexes and triggers of others are not touched.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "quillmere/entry_uid.h"
#include "quillmere/store.h"
#include "quillmere/store_schema.h"

namespace cardwharf::quillmere {
namespace {

std::string_view textArgument(sqlite3_value* value) {
  const unsigned char* t = sqlite3_value_text(value);
  return t == nullptr ? std::string_view()
                      : std::string_view(reinterpret_cast<const char*>(t),
                                         static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// quillmere_legacy_uid(account, book, entry, name): the UUID that readers
// show for an entry that has none stored (entry_uid.h).
void legacyUidFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  try {  // nothing may be thrown through SQLite
    automation::Result<std::string> uid =
        legacyUid(textArgument(arguments[0]), textArgument(arguments[1]),
                  sqlite3_value_int64(arguments[2]), textArgument(arguments[3]));
    if (!uid) {
      sqlite3_result_error(context, uid.error().text().c_str(), -1);
      return;
    }
    sqlite3_result_text(context, uid->data(), static_cast<int>(uid->size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

// Sets what the upgrade needs of the connection for as long as it runs: no
// foreign key checks while tables are dropped and renamed, and a rename
// that renames the one table only, so that whatever of others names
// `entries` or `fields` then names the new table. Also the function above.
// Puts all back when it goes.
class UpgradeSettings {
 public:
  explicit UpgradeSettings(sqlite3* db) : connection_(db) {
    rc_ = sqlite3_exec(connection_, "PRAGMA foreign_keys=OFF; PRAGMA legacy_alter_table=ON",
                       nullptr, nullptr, nullptr);
    if (rc_ == SQLITE_OK) {
      rc_ = sqlite3_create_function_v2(connection_, "quillmere_legacy_uid", 4,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                       legacyUidFunction, nullptr, nullptr, nullptr);
    }
  }
  UpgradeSettings(const UpgradeSettings&) = delete;
  UpgradeSettings& operator=(const UpgradeSettings&) = delete;
  ~UpgradeSettings() {
    sqlite3_create_function_v2(connection_, "quillmere_legacy_uid", 4, SQLITE_UTF8, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    sqlite3_exec(connection_, "PRAGMA legacy_alter_table=OFF", nullptr, nullptr, nullptr);
  }
  int status() const { return rc_; }

 private:
  sqlite3* connection_;
  int rc_;
};

}  // namespace

std::pair<std::string, std::string> Store::namesOfBook(std::int64_t book) {
  Statement s = prepareOnce(
      "SELECT b.name, a.name FROM books b JOIN accounts a ON a.id = b.account_id "
      "WHERE b.id = ?1",
      "Could not read the address books");
  sqlite3_bind_int64(s.get(), 1, book);
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return {columnText(s.get(), 0), columnText(s.get(), 1)};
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

bool Store::entryIsFull(std::int64_t entry) {
  Statement s = prepareOnce("SELECT 1 FROM fields WHERE id = ?1 * 16777216 + 16777215",
                            "Could not read the fields");
  sqlite3_bind_int64(s.get(), 1, entry);
  int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("Could not read the fields", rc);
  return rc == SQLITE_ROW;
}

// The statements of one upgrade, on the store's connection inside the
// upgrade's transaction; each failure is a StoreError.
class Store::Upgrade {
 public:
  explicit Upgrade(Store& store) : store_(store) {}

  // The number that `sql` gives (0 for none).
  std::int64_t number(const char* sql) {
    Statement s = store_.prepareOnce(sql, kFailure);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) store_.fail(kFailure, rc);
    return rc == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : 0;
  }

  // Refuses a store whose entries the current layout's keys cannot hold.
  void checkKeysHoldEntries() {
    if (number("SELECT max(id) FROM entries") > kLastEntryId ||
        number("SELECT max(n) FROM (SELECT count(*) AS n FROM fields GROUP BY entry_id)") >=
            kFieldsPerEntry) {
      throw StoreError(StoreError::Reason::other,
                       std::string(kFailure) +
                           ": an entry has a number or a count of fields beyond what "
                           "this version keeps");
    }
  }

  // Writes the entries and fields of a store of `version` anew in the
  // current layout and puts the new tables in the old ones' place. Entries
  // of version 1 get the time `changed`.
  void rewrite(std::int64_t version, std::int64_t changed) {
    bool hasUids = version >= 2;
    run(std::string("CREATE TABLE quillmere_entries_v3") + kEntriesColumns + ";" +
        "CREATE TABLE quillmere_fields_v3" + kFieldsColumns + ";");
    run(std::string("INSERT INTO quillmere_entries_v3(id, book_id, name, uid, changed) "
                    "SELECT e.id, e.book_id, e.name, coalesce(") +
        (hasUids ? "e.uid" : "NULL") +
        ", quillmere_legacy_uid(coalesce(a.name, ''), coalesce(b.name, ''), e.id, e.name)), "
        "coalesce(" +
        (hasUids ? "e.changed" : "NULL") + ", " + std::to_string(changed) +
        ") FROM entries e LEFT JOIN books b ON b.id = e.book_id "
        "LEFT JOIN accounts a ON a.id = b.account_id ORDER BY e.id");
    run("INSERT INTO quillmere_fields_v3(id, name, kind, value) "
        "SELECT entry_id * 16777216 + row_number() OVER (PARTITION BY entry_id ORDER BY id) - 1, "
        "name, kind, value FROM fields ORDER BY entry_id, id");
    run("DROP TABLE fields; DROP TABLE entries;"
        "ALTER TABLE quillmere_entries_v3 RENAME TO entries;"
        "ALTER TABLE quillmere_fields_v3 RENAME TO fields;"
        "PRAGMA user_version=" +
        std::to_string(kSchemaVersion));
  }

  static constexpr const char* kFailure = "Could not upgrade the address book store";

 private:
  void run(const std::string& sql) {
    int rc = sqlite3_exec(store_.db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) store_.fail(kFailure, rc);
  }

  Store& store_;
};

void Store::upgrade() {
  if (schemaVersion_ >= kSchemaVersion) return;
  // Taken before this upgrade touches the file, as readers took it: the time
  // of last change of the entries of version 1, which have none stored.
  std::int64_t changed = lastChange();
  UpgradeSettings settings(db_.get());
  if (settings.status() != SQLITE_OK) fail(Upgrade::kFailure, settings.status());
  Transaction transaction(*this);
  Upgrade upgrade(*this);
  // Another program may have upgraded the store since it was opened.
  std::int64_t version = upgrade.number("PRAGMA user_version");
  if (version > kSchemaVersion) {
    throw StoreError(StoreError::Reason::newer,
                     std::string(Upgrade::kFailure) +
                         ": it was upgraded meanwhile by a newer version of Quillmere");
  }
  if (version < kSchemaVersion) {
    upgrade.checkKeysHoldEntries();
    upgrade.rewrite(version, changed);
  }
  transaction.commit();
  schemaVersion_ = kSchemaVersion;
}

}  // namespace cardwharf::quillmere
