#include "quillmere/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "automation/files.h"
#include "automation/registry.h"
#include "base/file_descriptor.h"
#include "quillmere/entry_uid.h"
#include "quillmere/store_place.h"
#include "quillmere/store_schema.h"

namespace cardwharf::quillmere {
namespace {

using automation::closeFile;
using automation::createFileAt;
using automation::Error;
using automation::openFile;
using automation::readSome;
using automation::Result;
using automation::Status;
using automation::writeAll;
using Reason = StoreError::Reason;

enum CachedStatement {
  kCountEntries,
  kFindAccount,
  kInsertAccount,
  kInsertBook,
  kFindBook,
  kListBooks,
  kInsertEntry,
  kInsertField,
  kAppendField,
  kTouchEntry,
  kListEntries,
  kListEntriesVersion1,
  kListEntriesVersion2,
  kStatementCount
};

Reason reasonOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return Reason::full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Reason::busy;
    case SQLITE_IOERR:
      return Reason::io;
    case SQLITE_CORRUPT:
      return Reason::damaged;
    case SQLITE_NOTADB:
      return Reason::notAStore;
    case SQLITE_READONLY:
      return Reason::readOnly;
    default:
      return Reason::other;
  }
}

// Resets a statement when it goes, whatever way out is taken.
struct Reset {
  sqlite3_stmt* s;
  ~Reset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

// Runs `sql` and gives the first column of its first row in *value (when
// wanted and there is a row).
int singleValue(sqlite3* db, const char* sql, std::int64_t* value) {
  Statement s;
  int rc = prepare(db, sql, &s);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW && value != nullptr) *value = sqlite3_column_int64(s.get(), 0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Binds a field's entry, name, kind and value as ?1 to ?4.
void bindField(sqlite3_stmt* s, std::int64_t entry, const std::string& name, int kind,
               const std::string& value) {
  sqlite3_bind_int64(s, 1, entry);
  bindText(s, 2, name);
  sqlite3_bind_int(s, 3, kind);
  bindText(s, 4, value);
}

// What a failure to add the field `name` says first.
std::string fieldFailure(const std::string& name) {
  return "Could not add the field \"" + name + "\"";
}

// Writes the schema and the marks of a Quillmere store into the database
// `db` when it is empty, in one transaction; a store that another program
// made meanwhile is left as it is.
int initialise(sqlite3* db) {
  // Only a database that has no page yet takes the page size.
  std::string pageSize = "PRAGMA page_size=" + std::to_string(kPageSize);
  int rc = sqlite3_exec(db, pageSize.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  std::int64_t objects = 0;
  rc = singleValue(db, "SELECT count(*) FROM sqlite_schema", &objects);
  if (rc == SQLITE_OK && objects == 0) {
    std::string init = std::string(kAccountsAndBooks) + "CREATE TABLE entries" + kEntriesColumns +
                       ";CREATE TABLE fields" + kFieldsColumns +
                       ";PRAGMA application_id=" + std::to_string(Store::kApplicationId) +
                       ";PRAGMA user_version=" + std::to_string(Store::kSchemaVersion) + ";";
    rc = sqlite3_exec(db, init.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

// Gives the file `from` the name `to` unless `to` exists; done also when it
// existed (another program made it meanwhile). The file never has two names
// where the filesystem can rename without replacing.
Status publish(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  Error renamed = Error::fromErrno("renameat2");
  if (renamed.code() == EEXIST) return {};
  if (renamed.code() != EINVAL && renamed.code() != ENOSYS) return renamed;
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  Error linked = Error::fromErrno("link");
  if (linked.code() == EEXIST) return {};
  return linked;
}

// A new empty private file (mode 0600, whatever the umask) beside `path`,
// named after it: its name.
Result<std::string> makePrivateFileBeside(const std::string& path) {
  std::string name = path + ".new-XXXXXX";
  FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
  if (!file) return Error::fromErrno("mkostemp");
  if (::fchmod(file.get(), 0600) != 0) {
    Error error = Error::fromErrno("fchmod");
    ::unlink(name.c_str());
    return error;
  }
  return name;
}

// Writes the schema of a new store, in write-ahead-logged form, into the
// empty file `file`.
Status initialiseFile(const std::string& file) {
  Database db;
  int rc = openDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, &db);
  if (rc == SQLITE_OK) rc = initialise(db.get());
  // Write-ahead logging is set before the store gets its name, as a mark in
  // the file itself: a writer killed at any moment after then leaves a log
  // that a read-only reader can still read past, never the rollback journal
  // that only a writer may undo.
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  }
  db.reset();  // closed before the file is given its name
  if (rc != SQLITE_OK) return Error::fromSentence(describeFailure(rc));
  return {};
}

// Makes a complete new store at `path`: written in a private file beside it
// and only then given its name, so that nobody ever opens a half-made store.
// When another program made one meanwhile, that one stays.
Status createInitialised(const std::string& path) {
  Result<std::string> file = makePrivateFileBeside(path);
  if (!file) return file.error();
  Status made = initialiseFile(*file);
  if (made) made = publish(*file, path);
  ::unlink(file->c_str());  // gone already when it was renamed
  return made;
}

// True for the failures of a reader that SQLite gives when it would have to
// write the index (or recover the log) beside a write-ahead-logged store.
bool cannotReadWithoutWriting(int rc) {
  return (rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_CANTOPEN;
}

bool isWritableFolder(const std::string& folder) {
  return ::access(folder.c_str(), W_OK) == 0;
}

// `path` as the file name of an SQLite URI.
std::string uriFileName(const std::string& path) {
  std::string out;
  char buffer[4];
  for (unsigned char c : path) {
    if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

// Copies the file `from` (never through a link) to the new file `to`, mode
// 0600.
Status copyFile(const std::string& from, const std::string& to) {
  Result<FileDescriptor> in = openFile(from, O_RDONLY | O_NOFOLLOW);
  if (!in) return in.error();
  Result<FileDescriptor> out = createFileAt(AT_FDCWD, to, 0600);
  if (!out) return out.error();
  std::vector<char> block(1 << 16);
  for (;;) {
    Result<std::size_t> got = readSome(in->get(), block.data(), block.size());
    if (!got) return got.error();
    if (*got == 0) return closeFile(*out);
    if (Status put = writeAll(out->get(), {block.data(), *got}); !put) return put;
  }
}

// A new private folder holding a copy of the store at `path` with its log.
Result<std::string> copyWithLog(const std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/quillmere-copy-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return Error::fromErrno("mkdtemp");
  std::string copy = folder + "/store.sqlite3";
  Status copied = copyFile(path, copy);
  if (copied) copied = copyFile(path + "-wal", copy + "-wal");
  if (!copied) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return copied.error();
  }
  return folder;
}

struct ReadOnlyOpening {
  Database db;
  int status = SQLITE_OK;
  std::string copyFolder;  // the private copy that was opened, if one was
};

// Opens the store at `path` for reading where its folder cannot be written,
// so that SQLite cannot make the index it keeps beside a write-ahead-logged
// store. Nothing can write the store there either: without a log to read it
// is opened as unchangeable; with one, a private copy of the store and its
// log is made in a new folder of its own and read instead. Throws StoreError
// when the copy cannot be made.
ReadOnlyOpening openWithoutWriting(const std::string& path, bool logExists) {
  ReadOnlyOpening opening;
  if (!logExists) {
    std::string uri = "file:" + uriFileName(path) + "?immutable=1";
    opening.status = openDatabase(
        uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI,
        &opening.db);
    return opening;
  }
  Result<std::string> folder = copyWithLog(path);
  if (!folder) {
    throw StoreError::about(Reason::io, path,
                            "cannot be read: its folder cannot be written, and a copy of it with "
                            "its log could not be made (" +
                                folder.error().text() + ")");
  }
  opening.copyFolder = *folder;
  std::string copy = *folder + "/store.sqlite3";
  opening.status = openDatabase(copy, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &opening.db);
  return opening;
}

}  // namespace

std::string describeFailure(int rc) {
  switch (reasonOf(rc)) {
    case Reason::full:
      return "the address book store is full (the disk, or the store's size limit, has no room "
             "left)";
    case Reason::busy:
      return "the address book store is in use by another program and did not become free "
             "within 5 seconds";
    case Reason::io:
      return "the address book store could not be read or written (input/output error)";
    case Reason::damaged:
      return "the address book store is damaged";
    case Reason::notAStore:
      return "the file is not a Quillmere address book store";
    case Reason::readOnly:
      return "the address book store cannot be written";
    default:
      break;
  }
  if ((rc & 0xFF) == SQLITE_NOMEM) return "there is not enough memory";
  if ((rc & 0xFF) == SQLITE_CANTOPEN) return "the address book store cannot be opened";
  return std::string("the address book store reported: ") + sqlite3_errstr(rc);
}

std::string loginName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return "user" + std::to_string(::geteuid());
}

std::optional<std::int64_t> findUserBook(Store& store, const std::string& name) {
  std::optional<std::int64_t> account = store.findAccount(loginName());
  if (!account) return std::nullopt;
  return store.findBook(*account, name);
}

std::string Store::defaultPath() {
  return automation::xdgDataHome() + "/quillmere/store.sqlite3";
}

std::unique_ptr<Store> Store::open(const std::string& path, Mode mode) {
  StorePlace place = checkStorePlace(path, mode);
  if (!place.storeExists) createMissing(path, mode);
  std::unique_ptr<Store> store = connect(path, mode, place.folder, place.logExists);
  store->checkWhatItHolds(mode);
  store->prepareForUse(mode);
  return store;
}

Store::Store(Database db, std::string path)
    : db_(std::move(db)), path_(std::move(path)), statements_(kStatementCount) {}

void Store::createMissing(const std::string& path, Mode mode) {
  if (mode != Mode::readWrite) throw StoreError::about(Reason::missing, path, "does not exist");
  if (Status created = createInitialised(path); !created) {
    throw StoreError::about(Reason::other, path, "cannot be created: " + created.error().text());
  }
}

std::unique_ptr<Store> Store::connect(const std::string& path, Mode mode, const std::string& folder,
                                      bool logExists) {
  int flags = (mode == Mode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
              SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  Database db;
  if (int rc = openDatabase(path, flags, &db); rc != SQLITE_OK) {
    throw StoreError::about(reasonOf(rc), path, "cannot be opened: " + describeFailure(rc));
  }
  std::unique_ptr<Store> store(new Store(std::move(db), path));
  int rc = store->startReading();
  if (mode == Mode::readOnly && cannotReadWithoutWriting(rc) && !isWritableFolder(folder)) {
    ReadOnlyOpening other = openWithoutWriting(path, logExists);
    store.reset(new Store(std::move(other.db), path));
    store->copyFolder_ = std::move(other.copyFolder);  // removed with the store, come what may
    store->checkOpening(other.status);
    rc = store->startReading();
  }
  store->checkOpening(rc);
  return store;
}

int Store::startReading() {
  sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_.get(), 1);
  return singleValue(db_.get(), "PRAGMA application_id", nullptr);
}

void Store::checkWhatItHolds(Mode mode) {
  std::int64_t applicationId = 0, version = 0, objects = 0;
  checkOpening(singleValue(db_.get(), "PRAGMA application_id", &applicationId));
  checkOpening(singleValue(db_.get(), "PRAGMA user_version", &version));
  checkOpening(singleValue(db_.get(), "SELECT count(*) FROM sqlite_schema", &objects));
  if (applicationId == 0 && version == 0 && objects == 0) {
    // An empty file that someone put in the store's place.
    if (mode == Mode::readOnly) throw StoreError::about(Reason::notAStore, path_, "is empty");
    checkOpening(initialise(db_.get()));
    checkOpening(singleValue(db_.get(), "PRAGMA journal_mode=WAL", nullptr));
    return;
  }
  if (applicationId != kApplicationId) {
    throw StoreError::about(Reason::notAStore, path_, "is not a Quillmere address book store");
  }
  if (version > kSchemaVersion) {
    throw StoreError::about(Reason::newer, path_,
                            "was made by a newer version of Quillmere (schema version " +
                                std::to_string(version) + "); this version reads version " +
                                std::to_string(kSchemaVersion));
  }
  if (version < 1) {
    throw StoreError::about(Reason::damaged, path_, "is damaged (it has no schema version)");
  }
  checkSound();
  if (mode != Mode::readOnly)
    checkOpening(singleValue(db_.get(), "PRAGMA journal_mode=WAL", nullptr));
  schemaVersion_ = static_cast<int>(version);
}

void Store::checkSound() {
  // A damaged store is refused before anything is read from or added to it.
  Statement s;
  int rc = prepare(db_.get(), "PRAGMA quick_check", &s);
  std::string verdict;
  if (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    verdict = columnText(s.get(), 0);
    rc = SQLITE_OK;
  }
  checkOpening(rc);
  if (verdict != "ok")
    throw StoreError::about(Reason::damaged, path_, "is damaged (" + verdict + ")");
}

void Store::prepareForUse(Mode mode) {
  checkOpening(singleValue(db_.get(), "PRAGMA synchronous=NORMAL", nullptr));
  if (mode != Mode::readOnly) {
    upgrade();
    // Checkpoints come after a number of pages; the store's page size may
    // be SQLite's default (a store made by an older version) or its own.
    std::int64_t pageSize = 0;
    checkOpening(singleValue(db_.get(), "PRAGMA page_size", &pageSize));
    if (pageSize > 0) {
      sqlite3_wal_autocheckpoint(db_.get(), static_cast<int>(kCheckpointBytes / pageSize));
    }
  }
  checkOpening(singleValue(db_.get(), "PRAGMA foreign_keys=ON", nullptr));
}

void Store::checkOpening(int rc) {
  if (rc == SQLITE_OK) return;
  Reason reason = reasonOf(rc);
  if (reason == Reason::notAStore) {
    throw StoreError::about(reason, path_, "is not a Quillmere address book store");
  }
  throw StoreError::about(reason, path_, "cannot be opened: " + describeFailure(rc));
}

Store::~Store() {
  statements_.clear();  // before the connection they were prepared on
  db_.reset();          // before the copy that it may read is removed
  if (!copyFolder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(copyFolder_, ignored);
  }
}

void Store::fail(const std::string& what, int rc) {
  throw StoreError(reasonOf(rc), what + ": " + describeFailure(rc));
}

sqlite3_stmt* Store::statement(int which, const char* sql) {
  Statement& s = statements_[static_cast<std::size_t>(which)];
  if (!s) {
    int rc = prepare(db_.get(), sql, &s, SQLITE_PREPARE_PERSISTENT);
    if (rc != SQLITE_OK) {
      s.reset();
      fail("Could not read the address book store", rc);
    }
  }
  return s.get();
}

Statement Store::prepareOnce(const char* sql, const std::string& failure) {
  Statement s;
  if (int rc = prepare(db_.get(), sql, &s); rc != SQLITE_OK) fail(failure, rc);
  return s;
}

std::optional<std::int64_t> Store::findAccount(const std::string& name) {
  sqlite3_stmt* s = statement(kFindAccount, "SELECT id FROM accounts WHERE name = ?1");
  Reset reset{s};
  bindText(s, 1, name);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s, 0);
  if (rc != SQLITE_DONE) fail("Could not read the account", rc);
  return std::nullopt;
}

std::int64_t Store::ensureAccount(const std::string& name) {
  if (std::optional<std::int64_t> id = findAccount(name)) return *id;
  {
    // Another program may add the account between the look-up and this.
    sqlite3_stmt* s = statement(
        kInsertAccount, "INSERT INTO accounts(name) VALUES(?1) ON CONFLICT(name) DO NOTHING");
    Reset reset{s};
    bindText(s, 1, name);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) fail("Could not create the account", rc);
  }
  if (std::optional<std::int64_t> id = findAccount(name)) return *id;
  fail("Could not create the account", SQLITE_INTERNAL);
}

std::int64_t Store::addBook(std::int64_t account, const std::string& name) {
  sqlite3_stmt* s = statement(kInsertBook, "INSERT INTO books(account_id, name) VALUES(?1, ?2)");
  Reset reset{s};
  sqlite3_bind_int64(s, 1, account);
  bindText(s, 2, name);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_CONSTRAINT_UNIQUE) {
    throw StoreError(Reason::other, "An address book named \"" + name + "\" already exists");
  }
  if (rc != SQLITE_DONE) fail("Could not create the address book", rc);
  return sqlite3_last_insert_rowid(db_.get());
}

std::optional<std::int64_t> Store::findBook(std::int64_t account, const std::string& name) {
  sqlite3_stmt* s =
      statement(kFindBook, "SELECT id FROM books WHERE account_id = ?1 AND name = ?2");
  Reset reset{s};
  sqlite3_bind_int64(s, 1, account);
  bindText(s, 2, name);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s, 0);
  if (rc != SQLITE_DONE) fail("Could not read the address books", rc);
  return std::nullopt;
}

std::vector<std::string> Store::books(std::int64_t account) {
  sqlite3_stmt* s =
      statement(kListBooks, "SELECT name FROM books WHERE account_id = ?1 ORDER BY id");
  Reset reset{s};
  sqlite3_bind_int64(s, 1, account);
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) names.push_back(columnText(s, 0));
  if (rc != SQLITE_DONE) fail("Could not read the address books", rc);
  return names;
}

std::int64_t Store::addEntry(std::int64_t book, const std::string& name) {
  Result<std::string> uid = randomUid();
  if (!uid) throw StoreError(Reason::other, uid.error().text());
  auto now = static_cast<std::int64_t>(std::time(nullptr));
  sqlite3_stmt* s = statement(
      kInsertEntry, "INSERT INTO entries(book_id, name, uid, changed) VALUES(?1, ?2, ?3, ?4)");
  Reset reset{s};
  sqlite3_bind_int64(s, 1, book);
  bindText(s, 2, name);
  bindText(s, 3, *uid);
  sqlite3_bind_int64(s, 4, now);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) fail("Could not add the entry", rc);
  lastEntry_ = {sqlite3_last_insert_rowid(db_.get()), 0, now, sqlite3_total_changes64(db_.get())};
  return lastEntry_.id;
}

void Store::addField(std::int64_t entry, const std::string& name, int kind,
                     const std::string& value) {
  if (entry < 1 || entry > kLastEntryId) {
    throw StoreError(Reason::other, fieldFailure(name) + ": there is no such entry");
  }
  auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (appendAtCountedPosition(entry, name, kind, value, now)) return;
  // The long way, in one transaction: after the entry's last field, within
  // the entry's keys, if the entry exists; and the entry's time moves on.
  std::optional<Transaction> own;
  if (!inTransaction_) own.emplace(*this);
  std::int64_t key = appendAfterLastField(entry, name, kind, value);
  touchEntry(entry, now, name);
  if (own) own->commit();
  lastEntry_ = {entry, (key & (kFieldsPerEntry - 1)) + 1, now, sqlite3_total_changes64(db_.get())};
}

bool Store::appendAtCountedPosition(std::int64_t entry, const std::string& name, int kind,
                                    const std::string& value, std::int64_t now) {
  // The entry this Store made or added to last, in the same second, takes
  // its next field at the position this Store counts: one insert, with no
  // look-up and no change to the entry's row. Nothing else may have changed
  // the store through this connection meanwhile; another program that added
  // to the entry too has taken the key, and the field goes the long way.
  if (entry != lastEntry_.id || now > lastEntry_.changed ||
      lastEntry_.nextPosition >= kFieldsPerEntry ||
      sqlite3_total_changes64(db_.get()) != lastEntry_.totalChanges) {
    return false;
  }
  sqlite3_stmt* s = statement(kInsertField,
                              "INSERT INTO fields(id, name, kind, value) "
                              "SELECT ?1 * 16777216 + ?5, ?2, ?3, ?4 "
                              "WHERE EXISTS (SELECT 1 FROM entries WHERE id = ?1)");
  Reset reset{s};
  bindField(s, entry, name, kind, value);
  sqlite3_bind_int64(s, 5, lastEntry_.nextPosition);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE && sqlite3_changes(db_.get()) == 1) {
    ++lastEntry_.nextPosition;
    lastEntry_.totalChanges = sqlite3_total_changes64(db_.get());
    return true;
  }
  if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT_PRIMARYKEY) fail(fieldFailure(name), rc);
  return false;
}

std::int64_t Store::appendAfterLastField(std::int64_t entry, const std::string& name, int kind,
                                         const std::string& value) {
  sqlite3_stmt* s = statement(
      kAppendField,
      "INSERT INTO fields(id, name, kind, value) "
      "SELECT next, ?2, ?3, ?4 FROM (SELECT coalesce(max(id) + 1, ?1 * 16777216) AS next "
      "FROM fields WHERE id >= ?1 * 16777216 AND id < (?1 + 1) * 16777216) "
      "WHERE next < (?1 + 1) * 16777216 AND EXISTS (SELECT 1 FROM entries WHERE id = ?1)");
  Reset reset{s};
  bindField(s, entry, name, kind, value);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) fail(fieldFailure(name), rc);
  if (sqlite3_changes(db_.get()) == 0) {
    if (entryIsFull(entry)) {
      throw StoreError(Reason::other, fieldFailure(name) + ": an entry holds at most " +
                                          std::to_string(kFieldsPerEntry) + " fields");
    }
    throw StoreError(Reason::other, fieldFailure(name) + ": the entry no longer exists");
  }
  return sqlite3_last_insert_rowid(db_.get());
}

void Store::touchEntry(std::int64_t entry, std::int64_t now, const std::string& name) {
  sqlite3_stmt* s =
      statement(kTouchEntry, "UPDATE entries SET changed = ?2 WHERE id = ?1 AND changed < ?2");
  Reset reset{s};
  sqlite3_bind_int64(s, 1, entry);
  sqlite3_bind_int64(s, 2, now);
  if (int rc = sqlite3_step(s); rc != SQLITE_DONE) fail(fieldFailure(name), rc);
}

// Puts the rows of one book's entries together, one entry at a time: each
// row is an entry with one of its fields (or none), entries in the order
// they were made, fields in their order. The entry held keeps the room of
// its strings from one entry to the next. An entry of a store that has not
// been upgraded shows the UUID and time it will then get.
class Store::EntryReader {
 public:
  EntryReader(Store& store, std::int64_t book) : store_(store), book_(book) {}

  // Takes the row that `row` stands on; gives the entry before to `visit`
  // when the row begins another.
  void read(sqlite3_stmt* row, const std::function<void(const StoredEntry&)>& visit) {
    if (!have_ || sqlite3_column_int64(row, 0) != entry_.id) {
      finish(visit);
      begin(row);
    }
    if (sqlite3_column_type(row, 4) != SQLITE_NULL) addField(row);
  }

  // Gives the entry held, if any, to `visit`.
  void finish(const std::function<void(const StoredEntry&)>& visit) {
    if (!have_) return;
    entry_.fields.resize(fields_);
    visit(entry_);
  }

 private:
  void begin(sqlite3_stmt* row) {
    entry_.id = sqlite3_column_int64(row, 0);
    assignText(entry_.name, row, 1);
    assignText(entry_.uid, row, 2);
    entry_.changed = sqlite3_column_int64(row, 3);
    fields_ = 0;
    have_ = true;
    if (sqlite3_column_type(row, 2) == SQLITE_NULL) entry_.uid = legacyUidOf(entry_);
    if (sqlite3_column_type(row, 3) == SQLITE_NULL) {
      if (!storeChanged_) storeChanged_ = store_.lastChange();
      entry_.changed = *storeChanged_;
    }
  }

  void addField(sqlite3_stmt* row) {
    if (fields_ == entry_.fields.size()) entry_.fields.emplace_back();
    StoredField& field = entry_.fields[fields_++];
    assignText(field.name, row, 4);
    field.kind = sqlite3_column_int(row, 5);
    assignText(field.value, row, 6);
  }

  std::string legacyUidOf(const StoredEntry& entry) {
    if (!names_) names_ = store_.namesOfBook(book_);  // looked up when first needed
    Result<std::string> uid = legacyUid(names_->second, names_->first, entry.id, entry.name);
    if (!uid) throw StoreError(Reason::other, uid.error().text());
    return std::move(*uid);
  }

  Store& store_;
  std::int64_t book_;
  StoredEntry entry_;
  std::size_t fields_ = 0;
  bool have_ = false;
  std::optional<std::pair<std::string, std::string>> names_;  // of the book and its account
  std::optional<std::int64_t> storeChanged_;
};

void Store::forEachEntry(std::int64_t book, const std::function<void(const StoredEntry&)>& visit) {
  // One read transaction: one snapshot of the book, and of the layout it is
  // read by, even while another program writes or upgrades the store.
  std::optional<Transaction> own;
  if (!inTransaction_) own.emplace(*this, Transaction::Kind::read);
  std::int64_t version = 0;
  if (int rc = singleValue(db_.get(), "PRAGMA user_version", &version); rc != SQLITE_OK) {
    fail("Could not read the entries", rc);
  }
  sqlite3_stmt* s = entryRows(version);
  Reset reset{s};
  sqlite3_bind_int64(s, 1, book);
  EntryReader reader(*this, book);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) reader.read(s, visit);
  // A step that fails is not the end of the book: what was read would pass
  // for all of it.
  if (rc != SQLITE_DONE) fail("Could not read the entries", rc);
  reader.finish(visit);
  if (own) own->commit();
}

sqlite3_stmt* Store::entryRows(std::int64_t version) {
  // A store of version 1, read without upgrading it, has neither UUIDs nor
  // times.
  if (version >= 3) {
    return statement(kListEntries,
                     "SELECT e.id, e.name, e.uid, e.changed, f.name, f.kind, f.value "
                     "FROM entries e LEFT JOIN fields f "
                     "ON f.id >= e.id * 16777216 AND f.id < (e.id + 1) * 16777216 "
                     "WHERE e.book_id = ?1 ORDER BY e.id, f.id");
  }
  if (version == 2) {
    return statement(kListEntriesVersion2,
                     "SELECT e.id, e.name, e.uid, e.changed, f.name, f.kind, f.value "
                     "FROM entries e LEFT JOIN fields f ON f.entry_id = e.id "
                     "WHERE e.book_id = ?1 ORDER BY e.id, f.id");
  }
  return statement(kListEntriesVersion1,
                   "SELECT e.id, e.name, NULL, NULL, f.name, f.kind, f.value "
                   "FROM entries e LEFT JOIN fields f ON f.entry_id = e.id "
                   "WHERE e.book_id = ?1 ORDER BY e.id, f.id");
}

std::int64_t Store::countEntries(std::int64_t book) {
  sqlite3_stmt* s = statement(kCountEntries, "SELECT count(*) FROM entries WHERE book_id = ?1");
  Reset reset{s};
  sqlite3_bind_int64(s, 1, book);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) fail("Could not read the entries", rc);
  return sqlite3_column_int64(s, 0);
}

void Store::limitPages(std::int64_t pages) {
  std::string sql = "PRAGMA max_page_count=" + std::to_string(pages);
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail("Could not limit the store's size", rc);
}

}  // namespace cardwharf::quillmere
