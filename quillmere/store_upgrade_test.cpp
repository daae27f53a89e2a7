// Stores of schema versions 1 and 2, as earlier versions of Quillmere made
// them, read and upgraded by this one; and upgrades killed at random moments.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "quillmere/entry_uid.h"
#include "quillmere/store.h"
#include "quillmere/testing/quillmere_home.h"
#include "quillmere/testing/store_check.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace cardwharf::quillmere {
namespace {

using testing::TempDir;

// The schema of version 1 as that version made it, without its marks.
constexpr const char* kVersion1Tables = R"sql(
CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE books(id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL, UNIQUE(account_id, name));
CREATE TABLE entries(id INTEGER PRIMARY KEY, book_id INTEGER NOT NULL REFERENCES books(id),
  name TEXT NOT NULL);
CREATE INDEX entries_by_book ON entries(book_id, id);
CREATE TABLE fields(id INTEGER PRIMARY KEY, entry_id INTEGER NOT NULL REFERENCES entries(id),
  name TEXT NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL);
CREATE INDEX fields_by_entry ON fields(entry_id, id);
)sql";

// The rows and marks of the version 1 store of these tests.
constexpr const char* kVersion1Rows = R"sql(
INSERT INTO accounts(id, name) VALUES(1, 'ann'), (2, 'bob');
INSERT INTO books(id, account_id, name) VALUES(1, 1, 'from Schedule+'), (2, 2, 'from Schedule+');
INSERT INTO entries(id, book_id, name) VALUES(1, 1, 'Anna Berglund'), (2, 1, 'Kim '), (3, 2, 'Bo');
INSERT INTO fields(entry_id, name, kind, value) VALUES(1, 'City', 1, 'Bergen'),
  (1, 'Comments', 1, 'two' || char(10) || 'lines'), (2, 'First Name', 1, 'Kim');
PRAGMA application_id=1366649965;
PRAGMA user_version=1;
)sql";

void makeVersion1Store(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // As that version wrote it: the schema, the rows and the marks in one
  // transaction, in WAL mode.
  std::string sql = std::string("PRAGMA journal_mode=WAL;\nBEGIN;") + kVersion1Tables +
                    kVersion1Rows + "COMMIT;\n";
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string why = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << why;
  // As an old store would be: last changed a while ago.
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t userVersion(const std::string& path) {
  return testing::numberFrom(path, "PRAGMA user_version");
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
    EXPECT_EQ(before[0].uid, legacyUid("ann", "from Schedule+", 1, "Anna Berglund").value());
    EXPECT_EQ(before[1].uid, legacyUid("ann", "from Schedule+", 2, "Kim ").value());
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
  EXPECT_EQ(entriesOf(*reader, "bob")[0].uid, legacyUid("bob", "from Schedule+", 3, "Bo").value());
}

TEST(StoreUpgradeTest, AReaderOpenedBeforeAnUpgradeReadsTheStoreAsItIsNow) {
  TempDir dir;
  std::string path = dir.file("store.sqlite3");
  makeVersion1Store(path);
  auto reader = Store::open(path, Store::Mode::readOnly);
  std::vector<StoredEntry> before = entriesOf(*reader, "ann");
  {
    auto writer = Store::open(path, Store::Mode::update);
    std::int64_t book = *writer->findBook(*writer->findAccount("ann"), "from Schedule+");
    std::int64_t entry = writer->addEntry(book, "New");
    writer->addField(entry, "City", 1, "Oslo");
  }
  std::vector<StoredEntry> after = entriesOf(*reader, "ann");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].uid, before[0].uid);
  EXPECT_EQ(after[1].uid, before[1].uid);
  EXPECT_EQ(after[0].changed, before[0].changed);
  EXPECT_EQ(after[2].uid[14], '4') << "not the UUID the entry was given: " << after[2].uid;
  ASSERT_EQ(after[2].fields.size(), 1u);
  EXPECT_EQ(after[2].fields[0].value, "Oslo");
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
  // Set the entry back in time, as if it had been made long ago, and open
  // the store again.
  store.reset();
  {
    testing::StoreConnection db(dir.file("s"), true);
    ASSERT_EQ(
        sqlite3_exec(db.get(), "UPDATE entries SET changed = 1000", nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  store = Store::open(dir.file("s"), Store::Mode::readWrite);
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

// What version 2 added to a store of version 1, as it did it.
constexpr const char* kVersion2Additions = R"sql(
ALTER TABLE entries ADD COLUMN uid TEXT;
ALTER TABLE entries ADD COLUMN changed INTEGER;
CREATE UNIQUE INDEX entries_by_uid ON entries(uid);
CREATE TRIGGER fields_change_their_entry AFTER INSERT ON fields BEGIN
  UPDATE entries SET changed = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.entry_id;
END;
)sql";

// A table of another part of the program, which an upgrade must leave as it
// is: what a push remembers of the cards it sent, by the entries' UUIDs.
constexpr const char* kOthersTable = R"sql(
CREATE TABLE pushed_cards(collection TEXT NOT NULL, uid TEXT NOT NULL, href TEXT NOT NULL,
  etag TEXT NOT NULL, PRIMARY KEY(collection, uid)) WITHOUT ROWID;
CREATE INDEX pushed_cards_by_etag ON pushed_cards(etag);
)sql";

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string why = error != nullptr ? error : "";
  sqlite3_free(error);
  if (rc != SQLITE_OK) throw std::runtime_error(why + " in " + sql.substr(0, 80));
}

// Makes at `path` a store of schema `version` (1 or 2) with its own SQL:
// `entries` entries with up to seventeen fields each in the book "from
// Schedule+" of `login` and a few in another account's book, with gaps in
// the entries' ids, fields of neighbouring entries written in turns (as two
// conversions at once write them), values of several lines and of other
// scripts, and the table of another part of the program.
void makeOldStore(const std::string& path, int version, int entries, const std::string& login) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  try {
    exec(db, "PRAGMA journal_mode=WAL; BEGIN;");
    exec(db, kVersion1Tables);
    if (version >= 2) exec(db, kVersion2Additions);
    exec(db, kOthersTable);
    exec(db, "INSERT INTO accounts(id, name) VALUES(1, '" + login + "'), (2, 'other user');" +
                 "INSERT INTO books(id, account_id, name) VALUES(1, 1, 'from Schedule+'), "
                 "(2, 2, 'from Schedule+'), (3, 1, 'Empty');");
    sqlite3_stmt* entry = nullptr;
    sqlite3_stmt* field = nullptr;
    sqlite3_prepare_v2(db,
                       version >= 2 ? "INSERT INTO entries(id, book_id, name, uid, changed) "
                                      "VALUES(?1, ?2, ?3, ?4, ?5)"
                                    : "INSERT INTO entries(id, book_id, name) VALUES(?1, ?2, ?3)",
                       -1, &entry, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO fields(entry_id, name, kind, value) VALUES(?1, ?2, 1, ?3)",
                       -1, &field, nullptr);
    auto step = [&](sqlite3_stmt* s) {
      int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    };
    std::vector<std::int64_t> ids;
    for (int i = 0; i < entries; ++i) {
      std::int64_t id = 3 * i + 2;  // as if others had been removed
      ids.push_back(id);
      std::string name = i % 50 == 7   ? ""
                         : i % 50 == 8 ? "J\xC3\xBCrgen M\xC3\xBCller"
                         : i % 50 == 9 ? "Kim "
                                       : "Person " + std::to_string(i);
      char uid[40];
      std::snprintf(uid, sizeof uid, "%08x-0000-4000-8000-%012d", 0x5eed0000u + version, i);
      sqlite3_bind_int64(entry, 1, id);
      sqlite3_bind_int(entry, 2, i % 20 == 19 ? 2 : 1);
      sqlite3_bind_text(entry, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(entry, 4, uid, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(entry, 5, 1600000000 + i);
      step(entry);
    }
    // Fields of three entries at a time, in turns.
    for (std::size_t first = 0; first < ids.size(); first += 3) {
      for (int k = 0; k < 17; ++k) {
        for (std::size_t i = first; i < std::min(ids.size(), first + 3); ++i) {
          int count = i % 13 == 5 ? 0 : i % 13 == 6 ? 1 : 17;
          if (k >= count) continue;
          std::string value = k == 16  ? "line one\nline two, " + std::to_string(i)
                              : k == 6 ? "\xE4\xBD\xA0\xE5\xA5\xBD"
                              : k == 3 ? ""
                                       : "value " + std::to_string(k) + " of " + std::to_string(i);
          std::string fieldName = "Field " + std::to_string(k);
          sqlite3_bind_int64(field, 1, ids[i]);
          sqlite3_bind_text(field, 2, fieldName.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(field, 3, value.c_str(), -1, SQLITE_TRANSIENT);
          step(field);
        }
      }
    }
    sqlite3_finalize(entry);
    sqlite3_finalize(field);
    // The trigger of version 2 gave every entry the time of its last field;
    // set them apart again, as entries changed at different times.
    if (version >= 2) exec(db, "UPDATE entries SET changed = 1600000000 + id");
    std::string uid = version >= 2 ? "uid" : "'legacy-' || id";
    exec(db, "INSERT INTO pushed_cards SELECT 'https://dav.example/ann/', " + uid + ", " + uid +
                 " || '.vcf', '\"' || id || '\"' FROM entries WHERE id % 7 = 0;" +
                 "INSERT INTO pushed_cards VALUES('https://dav.example/ann/', 'x', 'x.vcf', 'e');" +
                 "PRAGMA application_id=1366649965; PRAGMA user_version=" +
                 std::to_string(version) + "; COMMIT;");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  sqlite3_close(db);
}

// Everything of the store at `path` that an upgrade must keep: each
// entry of each book (id, name, UUID, and with `withTimes` its time) with
// its fields in order, and the other part's table with its schema.
std::vector<std::string> contentOf(const std::string& path, bool withTimes) {
  std::vector<std::string> lines;
  auto store = Store::open(path, Store::Mode::readOnly);
  for (const char* account : {"other user", ""}) {
    std::string name = *account != '\0' ? account : testing::currentLogin();
    std::optional<std::int64_t> id = store->findAccount(name);
    if (!id) {
      lines.push_back("no account " + name);
      continue;
    }
    for (const std::string& book : store->books(*id)) {
      lines.push_back("book " + name + "/" + book);
      store->forEachEntry(*store->findBook(*id, book), [&](const StoredEntry& e) {
        std::string line = std::to_string(e.id) + " [" + e.name + "] " + e.uid;
        if (withTimes) line += " " + std::to_string(e.changed);
        for (const StoredField& f : e.fields) {
          line += " | " + f.name + "=" + std::to_string(f.kind) + ":" + f.value;
        }
        lines.push_back(line);
      });
    }
  }
  testing::StoreConnection connection(path);
  sqlite3* db = connection.get();
  for (const char* sql :
       {"SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema "
        "WHERE name LIKE 'pushed%' ORDER BY name",
        "SELECT collection || ' ' || uid || ' ' || href || ' ' || etag FROM pushed_cards "
        "ORDER BY collection, uid"}) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      lines.push_back(std::string("cannot read: ") + sqlite3_errmsg(db));
      continue;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      lines.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
  }
  return lines;
}

std::vector<std::string> schemaOf(const std::string& path) {
  std::vector<std::string> objects;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT type || ' ' || name FROM sqlite_schema ORDER BY name", -1, &s,
                     nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    objects.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return objects;
}

struct OldVersion {
  const char* name;
  int version;
};

std::string nameOf(const ::testing::TestParamInfo<OldVersion>& info) {
  return info.param.name;
}

// Test names and messages show the version by its name.
void PrintTo(const OldVersion& version, std::ostream* out) {
  *out << version.name;
}

class StoreMigrationTest : public testing::QuillmereHome,
                           public ::testing::WithParamInterface<OldVersion> {
 protected:
  StoreMigrationTest() {
    std::filesystem::create_directories(home.file("quillmere"));
    ::chmod(home.file("quillmere").c_str(), 0700);
  }

  // Puts a copy of the old store `from` in the user's store's place.
  void placeCopyOf(const std::string& from) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(storePath() + suffix);
    }
    std::filesystem::copy_file(from, storePath());
    ::chmod(storePath().c_str(), 0600);
  }

  testing::ProcessResult quillmere(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUILLMERE_COMMAND};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::runProcess(argv);
  }

  // The cards of the user's book; a store of version 1 has no times of its
  // own (a card shows the time its file last changed), so without
  // `withTimes` the REV lines are left out.
  std::string cards(bool withTimes) {
    testing::ProcessResult r = quillmere({"vcard", "from Schedule+"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (withTimes) return r.out;
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
      if (r.out.compare(start, 4, "REV:") != 0) out += r.out.substr(start, end + 1 - start);
    }
    return out;
  }

  TempDir old;
};

TEST_P(StoreMigrationTest, KeepsEveryEntryFieldOrderAndUidAndOthersTables) {
  std::string path = old.file("old.sqlite3");
  makeOldStore(path, GetParam().version, 300, testing::currentLogin());
  placeCopyOf(path);
  std::vector<std::string> before = contentOf(storePath(), true);
  std::string json = quillmere({"entries", "from Schedule+", "--json"}).out;
  std::string vcards = cards(true);
  ASSERT_GT(before.size(), 300u);

  Store::open(storePath(), Store::Mode::update);
  EXPECT_EQ(userVersion(storePath()), Store::kSchemaVersion);
  EXPECT_EQ(contentOf(storePath(), true), before);
  EXPECT_EQ(quillmere({"entries", "from Schedule+", "--json"}).out, json);
  EXPECT_EQ(cards(true), vcards);
  EXPECT_EQ(testing::integrityOf(storePath()), "ok");
  // The old indexes and trigger are gone with the old tables; nothing of
  // the upgrade's own is left.
  EXPECT_EQ(schemaOf(storePath()),
            (std::vector<std::string>{
                "table accounts", "table books", "table entries", "table fields",
                "table pushed_cards", "index pushed_cards_by_etag",
                "index sqlite_autoindex_accounts_1", "index sqlite_autoindex_books_1"}));

  // The upgraded store takes new entries and fields, after the old ones.
  {
    auto store = Store::open(storePath(), Store::Mode::update);
    std::int64_t book =
        *store->findBook(*store->findAccount(testing::currentLogin()), "from Schedule+");
    std::int64_t entry = store->addEntry(book, "New");
    store->addField(entry, "City", 1, "Oslo");
    // An old entry takes a field after its last.
    std::int64_t oldEntry = 0;
    store->forEachEntry(book, [&](const StoredEntry& e) {
      if (oldEntry == 0 && e.fields.size() == 17) oldEntry = e.id;
    });
    store->addField(oldEntry, "Added", 1, "at the end");
  }
  std::vector<StoredEntry> after = entriesOf("from Schedule+");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().name, "New");
  ASSERT_EQ(after.back().fields.size(), 1u);
  EXPECT_EQ(after.back().fields[0].value, "Oslo");
  for (const StoredEntry& e : after) {
    if (e.fields.size() == 18) {
      EXPECT_EQ(e.fields[17].name, "Added");
    }
  }
}

TEST_P(StoreMigrationTest, AKillAtAnyMomentLeavesTheOldStoreOrTheNew) {
  const int kRounds = 12;
  std::string path = old.file("old.sqlite3");
  makeOldStore(path, GetParam().version, 3000, testing::currentLogin());
  bool withTimes = GetParam().version >= 2;
  placeCopyOf(path);
  std::vector<std::string> before = contentOf(storePath(), withTimes);
  std::string json = quillmere({"entries", "from Schedule+", "--json"}).out;
  std::string vcards = cards(withTimes);

  // How long an upgrade takes here, for the kills to fall within it.
  auto start = std::chrono::steady_clock::now();
  Store::open(storePath(), Store::Mode::update);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(contentOf(storePath(), withTimes), before);

  std::random_device device;
  unsigned seed = device();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(
      0, std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 5 / 4);
  int stayedOld = 0, becameNew = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    placeCopyOf(path);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      char go = 1;
      if (::write(ready[1], &go, 1) != 1) ::_exit(3);
      try {
        Store::open(storePath(), Store::Mode::update);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

    std::int64_t version = userVersion(storePath());
    ASSERT_TRUE(version == GetParam().version || version == Store::kSchemaVersion) << version;
    (version == Store::kSchemaVersion ? becameNew : stayedOld) += 1;
    EXPECT_EQ(testing::integrityOf(storePath()), "ok");
    // quillmere reads the store as it was left, old or new, the same.
    EXPECT_EQ(quillmere({"entries", "from Schedule+", "--json"}).out, json);
    EXPECT_EQ(cards(withTimes), vcards);
    // The next writer finishes what the killed one began.
    EXPECT_EQ(contentOf(storePath(), withTimes), before);
    Store::open(storePath(), Store::Mode::update);
    EXPECT_EQ(userVersion(storePath()), Store::kSchemaVersion);
    EXPECT_EQ(contentOf(storePath(), withTimes), before);
  }
  std::printf("[ kills    ] %d left the old store, %d the new one\n", stayedOld, becameNew);
  EXPECT_GT(stayedOld, 0) << "no kill fell within an upgrade";
}

INSTANTIATE_TEST_SUITE_P(OldStores, StoreMigrationTest,
                         ::testing::Values(OldVersion{"Version1", 1}, OldVersion{"Version2", 2}),
                         nameOf);

}  // namespace
}  // namespace cardwharf::quillmere
