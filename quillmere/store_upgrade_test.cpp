// Stores of schema version 1, as the first version of Quillmere made them,
// read and upgraded by this one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <set>

#include "quillmere/entry_uid.h"
#include "quillmere/store.h"
#include "testing/temp_dir.h"

namespace cardwharf::quillmere {
namespace {

using testing::TempDir;

// The schema and marks of a version 1 store, as that version wrote them.
constexpr const char* kVersion1Store = R"sql(
PRAGMA journal_mode=WAL;
BEGIN;
CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE books(id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL, UNIQUE(account_id, name));
CREATE TABLE entries(id INTEGER PRIMARY KEY, book_id INTEGER NOT NULL REFERENCES books(id),
  name TEXT NOT NULL);
CREATE INDEX entries_by_book ON entries(book_id, id);
CREATE TABLE fields(id INTEGER PRIMARY KEY, entry_id INTEGER NOT NULL REFERENCES entries(id),
  name TEXT NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL);
CREATE INDEX fields_by_entry ON fields(entry_id, id);
INSERT INTO accounts(id, name) VALUES(1, 'ann'), (2, 'bob');
INSERT INTO books(id, account_id, name) VALUES(1, 1, 'from Schedule+'), (2, 2, 'from Schedule+');
INSERT INTO entries(id, book_id, name) VALUES(1, 1, 'Anna Berglund'), (2, 1, 'Kim '), (3, 2, 'Bo');
INSERT INTO fields(entry_id, name, kind, value) VALUES(1, 'City', 1, 'Bergen'),
  (1, 'Comments', 1, 'two' || char(10) || 'lines'), (2, 'First Name', 1, 'Kim');
PRAGMA application_id=1366649965;
PRAGMA user_version=1;
COMMIT;
)sql";

void makeVersion1Store(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, kVersion1Store, nullptr, nullptr, &error);
  std::string why = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << why;
  // As an old store would be: last changed a while ago.
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t userVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  std::int64_t version = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return version;
}

std::vector<StoredEntry> entriesOf(Store& store, const std::string& account) {
  std::vector<StoredEntry> out;
  std::int64_t book = *store.findBook(*store.findAccount(account), "from Schedule+");
  store.forEachEntry(book, [&](const StoredEntry& e) { out.push_back(e); });
  return out;
}

TEST(StoreUpgradeTest, AReaderShowsTheUidsThatTheUpgradeThenKeeps) {
  TempDir dir;
  std::string path = dir.file("store.sqlite3");
  makeVersion1Store(path);

  std::vector<StoredEntry> before;
  {
    auto reader = Store::open(path, Store::Mode::readOnly);
    before = entriesOf(*reader, "ann");
    std::vector<StoredEntry> again = entriesOf(*reader, "ann");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].uid, legacyUid("ann", "from Schedule+", 1, "Anna Berglund"));
    EXPECT_EQ(before[1].uid, legacyUid("ann", "from Schedule+", 2, "Kim "));
    EXPECT_EQ(again[0].uid, before[0].uid);
    // The time of the store's last change stands in for the entry's.
    EXPECT_EQ(before[0].changed, 1600000000);
    ASSERT_EQ(before[0].fields.size(), 2u);
    EXPECT_EQ(before[0].fields[1].value, "two\nlines");
  }
  EXPECT_EQ(userVersion(path), 1) << "a reader changed the store";

  {
    auto writer = Store::open(path, Store::Mode::readWrite);
    std::vector<StoredEntry> upgraded = entriesOf(*writer, "ann");
    ASSERT_EQ(upgraded.size(), 2u);
    for (std::size_t i = 0; i < upgraded.size(); ++i) {
      EXPECT_EQ(upgraded[i].uid, before[i].uid);
      EXPECT_EQ(upgraded[i].changed, before[i].changed);
      EXPECT_EQ(upgraded[i].fields.size(), before[i].fields.size());
    }
    std::int64_t book = *writer->findBook(*writer->findAccount("ann"), "from Schedule+");
    writer->addEntry(book, "New");
  }
  EXPECT_EQ(userVersion(path), Store::kSchemaVersion);

  auto reader = Store::open(path, Store::Mode::readOnly);
  std::vector<StoredEntry> after = entriesOf(*reader, "ann");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].uid, before[0].uid);
  EXPECT_EQ(after[1].uid, before[1].uid);
  EXPECT_EQ(after[2].uid[14], '4') << "a new entry has a random UUID";
  EXPECT_EQ(entriesOf(*reader, "bob")[0].uid, legacyUid("bob", "from Schedule+", 3, "Bo"));
}

TEST(StoreUpgradeTest, AStoreThatCannotBeWrittenIsStillRead) {
  TempDir dir;
  std::string path = dir.file("store.sqlite3");
  makeVersion1Store(path);
  // Opened for writing but on a read-only file: the upgrade fails cleanly.
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  if (::access(path.c_str(), W_OK) == 0) {
    // Root may write any file; the upgrade then simply takes place.
    Store::open(path, Store::Mode::update);
    EXPECT_EQ(userVersion(path), Store::kSchemaVersion);
    return;
  }
  try {
    Store::open(path, Store::Mode::update);
    FAIL() << "opened for writing";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.reason(), StoreError::Reason::readOnly) << e.what();
  }
  auto reader = Store::open(path, Store::Mode::readOnly);
  EXPECT_EQ(entriesOf(*reader, "ann").size(), 2u);
  EXPECT_EQ(userVersion(path), 1);
}

TEST(StoreUpgradeTest, UidsAreUniqueAndKeptAcrossOpens) {
  TempDir dir;
  std::string path = dir.file("store.sqlite3");
  std::map<std::int64_t, std::string> uids;
  {
    auto store = Store::open(path, Store::Mode::readWrite);
    std::int64_t book = store->addBook(store->ensureAccount("ann"), "B");
    for (int i = 0; i < 500; ++i) store->addEntry(book, "Same name");
    store->forEachEntry(book, [&](const StoredEntry& e) { uids[e.id] = e.uid; });
  }
  std::set<std::string> distinct;
  for (const auto& [id, uid] : uids) {
    EXPECT_TRUE(isUid(uid)) << uid;
    distinct.insert(uid);
  }
  EXPECT_EQ(distinct.size(), 500u);
  auto store = Store::open(path, Store::Mode::readWrite);
  store->forEachEntry(*store->findBook(*store->findAccount("ann"), "B"),
                      [&](const StoredEntry& e) { EXPECT_EQ(e.uid, uids[e.id]); });
}

TEST(StoreUpgradeTest, AnEntryChangesWhenAFieldIsAdded) {
  TempDir dir;
  auto store = Store::open(dir.file("s"), Store::Mode::readWrite);
  std::int64_t book = store->addBook(store->ensureAccount("ann"), "B");
  std::int64_t entry = store->addEntry(book, "E");
  // Set the entry back in time, as if it had been made long ago.
  sqlite3_exec(store->handle(), "UPDATE entries SET changed = 1000", nullptr, nullptr, nullptr);
  auto changed = [&] {
    std::int64_t when = 0;
    store->forEachEntry(book, [&](const StoredEntry& e) { when = e.changed; });
    return when;
  };
  EXPECT_EQ(changed(), 1000);
  std::int64_t before = std::time(nullptr);
  store->addField(entry, "City", 1, "Oslo");
  EXPECT_GE(changed(), before);
  EXPECT_LE(changed(), std::time(nullptr));
}

}  // namespace
}  // namespace cardwharf::quillmere
