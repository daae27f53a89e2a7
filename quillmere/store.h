// Store: the Quillmere address book store, a SQLite database file.
//
// A store holds accounts, each with address books, each with entries, each
// with fields (name, kind, value) in the order they were added. Every entry
// has a UUID that never changes and the time it last changed. A store is
// identified by its application id and carries a schema version; a store
// made by a newer version is refused rather than guessed at, and one made by
// an older version is brought up to date by the first open that may write
// it, in one transaction (readers show it as it will then be: see
// entry_uid.h). Tables the store does not know are left as they are. Beside
// the books, a table of its own, made by the first push, remembers which
// cards were pushed into which address book on a server: by the entry's
// UUID, which never changes, not by its row.
//
// Every change commits before the call that makes it returns, as one
// statement or one transaction, in WAL mode with synchronous=NORMAL: what a
// call stored survives a crash of the program (a power loss may lose the
// last moments). A failing call changes nothing. Readers see a consistent
// snapshot and are never blocked by a writer. Every value is bound as a
// parameter. Adding an entry or a field writes one row at the end of one
// table and reads nothing else but its entry's or book's key (see
// store_schema.h), so that a commit costs what a plain insert does.
//
// Before a store is opened, its folder and files are checked to be the
// user's own and made private (store_place.h). A store that is only read
// can be read from a folder that cannot be written, such as a read-only
// medium: SQLite needs to write an index beside a write-ahead-logged store,
// so there the store is read as unchangeable when its log holds nothing, and
// from a private copy, made with its log, when it does.
//
// A Store is used by one thread at a time. The store fails one way: it
// throws StoreError, with a sentence for people and the reason, from every
// function here and in store_place.h and dedupe.h that says so
// (the component turns it into the call's exception, the quillmere command
// into its message). Beneath, the system's calls give automation::Result.

#ifndef CARDWHARF_QUILLMERE_STORE_H_
#define CARDWHARF_QUILLMERE_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/sqlite_handles.h"

namespace cardwharf::quillmere {

class StoreError : public std::runtime_error {
 public:
  enum class Reason {
    missing,
    notAStore,
    newer,
    damaged,
    busy,
    full,
    io,
    readOnly,
    denied,  // the user may not enter the store's folder or read the store
    unsafe,  // the store's place belongs to another user or is not plain
    other
  };
  StoreError(Reason reason, const std::string& message)
      : std::runtime_error(message), reason_(reason) {}
  Reason reason() const { return reason_; }

  // What is wrong with the store at `path`: "The address book store PATH"
  // and `why`.
  static StoreError about(Reason reason, const std::string& path, const std::string& why) {
    return StoreError(reason, "The address book store " + path + " " + why);
  }

 private:
  Reason reason_;
};

struct StoredField {
  std::string name;
  int kind;
  std::string value;
};

struct StoredEntry {
  std::int64_t id = 0;
  std::string name;
  std::vector<StoredField> fields;
  std::string uid = {};      // its UUID, lower-case text
  std::int64_t changed = 0;  // when it last changed, in seconds since 1970 (UTC)
};

// What the store remembers of a card that a push put into an address book
// on a server, once the server confirmed it.
struct PushedCard {
  std::string uid;       // the entry's UUID
  std::string href;      // the card's path on the server
  std::string etag;      // the ETag the server gave the card
  std::string cardHash;  // the SHA-256 of the card that was sent, in hexadecimal
};

class Store {
 public:
  enum class Mode {
    readWrite,  // creates the store (folder mode 0700, file mode 0600) when missing
    update,     // writes to an existing store; a missing store is an error
    readOnly    // never writes to the store; a missing store is an error
  };

  // The application id that marks a Quillmere store, and its schema version.
  // Version 2 gave entries their UUID and the time they changed; version 3
  // keeps entries and fields without secondary indexes. A store of an older
  // version is read as it is and upgraded by the first open that writes.
  static constexpr std::int32_t kApplicationId = 0x51756C6D;  // "Qulm"
  static constexpr int kSchemaVersion = 3;
  static constexpr int kBusyTimeoutMs = 5000;

  // $XDG_DATA_HOME/quillmere/store.sqlite3.
  static std::string defaultPath();

  // Opens the store at `path`. Throws StoreError when its place is refused
  // (another user's, not plain, may not be read), it cannot be created or
  // opened, is not a Quillmere store, is of a newer schema version, fails
  // SQLite's quick check, or (unless read-only) cannot be upgraded.
  static std::unique_ptr<Store> open(const std::string& path, Mode mode);

  // A transaction on the store. A write transaction takes the store's write
  // lock at once (waiting up to the busy timeout), and every change made
  // while it is open lands at its commit, all together, or not at all; the
  // destructor rolls back what was not committed. A read transaction sees
  // the store as it was at its first read, whatever others write meanwhile.
  // One at a time per Store.
  class Transaction {
   public:
    enum class Kind { read, write };
    explicit Transaction(Store& store, Kind kind = Kind::write);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

   private:
    Store& store_;
    bool open_ = true;
  };

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The id of the account named `name`, created when there is none. Any
  // number of programs may ask for the same new account at once: all get
  // the one account.
  std::int64_t ensureAccount(const std::string& name);

  // Creates the book `name` in `account`. Throws StoreError (Reason::other)
  // when the account has a book of that name already.
  std::int64_t addBook(std::int64_t account, const std::string& name);
  std::optional<std::int64_t> findBook(std::int64_t account, const std::string& name);
  // The names of the account's books, in the order they were made.
  std::vector<std::string> books(std::int64_t account);
  std::optional<std::int64_t> findAccount(const std::string& name);

  // Creates an entry named `name` in `book`, with a new random UUID. Throws
  // StoreError when the book does not exist.
  std::int64_t addEntry(std::int64_t book, const std::string& name);
  // Adds a field to `entry`, after those it has. Throws StoreError
  // (Reason::other) when the entry does not exist or holds 2^24 fields.
  void addField(std::int64_t entry, const std::string& name, int kind, const std::string& value);

  // Calls `visit` for each entry of `book` in the order of creation, with its
  // fields in order, from one consistent snapshot. Memory holds one entry.
  void forEachEntry(std::int64_t book, const std::function<void(const StoredEntry&)>& visit);

  // The number of entries in `book`.
  std::int64_t countEntries(std::int64_t book);

  // Removes the entries `ids` with their fields, in one transaction (or in
  // the caller's open Transaction).
  void removeEntries(const std::vector<std::int64_t>& ids);

  // Removes `book` with its entries and their fields, in one transaction.
  // Gives the number of entries it held.
  std::int64_t removeBook(std::int64_t book);

  // The cards pushed into the address book at the URL `collection`, by the
  // entries' UUIDs (store_push.cpp). The table that holds them is made
  // when it is first needed, so the store must have been opened for
  // writing. Throws StoreError when it cannot be read.
  [[nodiscard]] std::vector<PushedCard> pushedCards(const std::string& collection);
  // Remembers `card` as pushed into `collection`, in place of what was
  // remembered for its UUID there. Commits before it returns. Throws
  // StoreError when it cannot.
  void rememberPushedCard(const std::string& collection, const PushedCard& card);

  // Caps the store's size at `pages` database pages (for a store size limit).
  void limitPages(std::int64_t pages);

 private:
  Store(Database db, std::string path);

  // The steps of open(), in their order. Each throws StoreError when the
  // store cannot be used. createMissing makes a new store where there is
  // none (for Mode::readWrite only); connect opens the connection, and
  // where a store that is only read cannot be read in place, a read-only
  // one; checkWhatItHolds refuses what is not a sound Quillmere store of
  // a version this one reads (and writes the schema into an empty file);
  // prepareForUse sets the connection up and upgrades an older store.
  static void createMissing(const std::string& path, Mode mode);
  static std::unique_ptr<Store> connect(const std::string& path, Mode mode,
                                        const std::string& folder, bool logExists);
  void checkWhatItHolds(Mode mode);
  void prepareForUse(Mode mode);
  // Sets the connection's waiting and result codes up and reads the store
  // once: SQLite's result code.
  int startReading();
  // Refuses a store that SQLite's quick check finds damaged.
  void checkSound();
  // Throws StoreError for `rc`, a failure of opening the store.
  void checkOpening(int rc);
  // The statement `which` of the cache, prepared from `sql` the first time.
  sqlite3_stmt* statement(int which, const char* sql);
  // `sql` prepared for one use. Throws StoreError, `failure` and why, when
  // it cannot be.
  Statement prepareOnce(const char* sql, const std::string& failure);
  [[noreturn]] void fail(const std::string& what, int rc);

  // Brings a store of an older schema version up to this one in one
  // transaction, every entry with its UUID (store_upgrade.cpp). Throws
  // StoreError when it cannot; the store is then as it was.
  void upgrade();
  class Upgrade;
  // The steps of addField(): the field at the position this Store counts
  // for the entry it wrote last (false, and nothing added, when that count
  // may not hold); else after the entry's last field (its key), and the
  // entry's time moved on to `now`. Each throws StoreError on failure.
  bool appendAtCountedPosition(std::int64_t entry, const std::string& name, int kind,
                               const std::string& value, std::int64_t now);
  std::int64_t appendAfterLastField(std::int64_t entry, const std::string& name, int kind,
                                    const std::string& value);
  void touchEntry(std::int64_t entry, std::int64_t now, const std::string& name);
  // What forEachEntry() reads with: the rows of a book's entries with their
  // fields, by the layout of schema `version`, and what puts them together.
  sqlite3_stmt* entryRows(std::int64_t version);
  class EntryReader;
  // True when `entry` has a field at its last position.
  bool entryIsFull(std::int64_t entry);
  // The names of `book` and of its account, which an entry's name-based
  // UUID is made from.
  std::pair<std::string, std::string> namesOfBook(std::int64_t book);
  // The last time the store file changed, in seconds since 1970: the time
  // shown for an entry that has none stored.
  std::int64_t lastChange();
  // Makes the table of pushed cards when the store has none yet.
  void ensurePushTable();

  Database db_;
  std::string path_;
  int schemaVersion_ = kSchemaVersion;
  bool inTransaction_ = false;
  // The entry this Store made or added a field to last: the position its
  // next field takes, its time of last change as this Store set it, and
  // the count of rows this connection had changed just after.
  struct LastEntry {
    std::int64_t id = 0;
    std::int64_t nextPosition = 0;
    std::int64_t changed = 0;
    std::int64_t totalChanges = 0;
  };
  LastEntry lastEntry_;
  bool hasPushTable_ = false;
  std::vector<Statement> statements_;  // prepared once, kept for the life of the Store
  std::string copyFolder_;             // a private copy that is read, removed with the store
};

// The name of the account that the user the process runs as works in: the
// user's login name (or "user" and the user id when it has none). The
// component and the quillmere command both go by it.
std::string loginName();

// The address book `name` of that account in `store`, if there is one.
// Throws StoreError as the reads do.
[[nodiscard]] std::optional<std::int64_t> findUserBook(Store& store, const std::string& name);

// A plain sentence for the SQLite result code `rc`.
std::string describeFailure(int rc);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_STORE_H_
