/*
 * Tests of the store as a whole: books, entries and fields kept in order across closing and
 * opening again, the files SQLite opens, a missing store not made for reading, book names unique
 * within an account, a full store, a write lock held by another connection, and a disk whose reads
 * fail partway. Two helpers wrap SQLite's default VFS while they live: OpenedFiles records each
 * file name opened, and FailingReads makes reads of the main database file fail after a set count.
 * Each makes itself the default in its constructor and puts the base VFS back in its destructor,
 * so it is made before the store it watches and outlives it.
 */
#include "quillmere/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "testing/temp_dir.h"

namespace cardwharf::quillmere {
namespace {

using testing::TempDir;
using Reason = StoreError::Reason;

// Returns the reason of the StoreError that f throws, and Reason::other when it throws none; any
// other exception passes through.
Reason reasonOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const StoreError& e) {
    return e.reason();
  }
  return Reason::other;
}

TEST(StoreTest, KeepsBooksEntriesAndFieldsInOrder) {
  TempDir dir;
  // The folders sub/dir do not exist yet; opening for writing makes them.
  std::string path = dir.file("sub/dir/store.sqlite3");
  {
    auto store = Store::open(path, Store::Mode::readWrite);
    std::int64_t account = store->ensureAccount("ann");
    // ensureAccount gives the existing id for a name it already holds.
    EXPECT_EQ(store->ensureAccount("ann"), account);
    std::int64_t work = store->addBook(account, "Work");
    store->addBook(account, "Home");
    std::int64_t e1 = store->addEntry(work, "First");
    std::int64_t e2 = store->addEntry(work, "Second");
    // Fields are added across entries out of order; each entry gives back its own fields in the
    // order they were added to it, so e2 reads "b" then "a".
    store->addField(e2, "b", 1, "2");
    store->addField(e1, "a", 1, "1");
    store->addField(e2, "a", 1, "3");
  }
  auto store = Store::open(path, Store::Mode::readOnly);
  std::int64_t account = *store->findAccount("ann");
  // Books come back in the order they were added, not sorted by name.
  EXPECT_EQ(store->books(account), (std::vector<std::string>{"Work", "Home"}));
  std::vector<StoredEntry> entries;
  store->forEachEntry(*store->findBook(account, "Work"),
                      [&](const StoredEntry& e) { entries.push_back(e); });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "First");
  ASSERT_EQ(entries[1].fields.size(), 2u);
  EXPECT_EQ(entries[1].fields[0].name, "b");
  EXPECT_EQ(entries[1].fields[1].value, "3");
  EXPECT_FALSE(store->findBook(account, "Nope").has_value());
  EXPECT_FALSE(store->findAccount("bob").has_value());
  // The store was made whole before it got its name; nothing else is left.
  for (const auto& e : std::filesystem::directory_iterator(dir.file("sub/dir"))) {
    EXPECT_EQ(e.path().filename().string().rfind("store.sqlite3", 0), 0u) << e.path();
    EXPECT_EQ(e.path().string().find(".new-"), std::string::npos) << e.path();
  }
}

// Names every file SQLite opens while it is installed as the default.
class OpenedFiles {
 public:
  // Copies the default VFS and replaces only xOpen; pAppData points back to this object so that
  // the lambda, which captures nothing, can find it, and registering with 1 makes it the default
  // for connections opened afterwards.
  OpenedFiles() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "cardwharf-recording";
    vfs_.pAppData = this;
    vfs_.xOpen = [](sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
      auto* self = static_cast<OpenedFiles*>(vfs->pAppData);
      // A null name is not recorded.
      if (name != nullptr) self->names.emplace_back(name);
      return self->base_->xOpen(self->base_, name, file, flags, outFlags);
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Unregistering this VFS and registering base_ again as default restores the default that was
  // there before.
  ~OpenedFiles() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;

  std::vector<std::string> names;

 private:
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
};

// While installed as the default, lets the reads of the main database file
// through until `failAfter` more have been made, and fails every read after
// that, as a disk that gives up halfway through would.
class FailingReads {
 public:
  // szOsFile grows by File, so that SQLite allocates room for this wrapper's part followed by the
  // base VFS's file.
  FailingReads() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "cardwharf-failing-reads";
    vfs_.pAppData = this;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.xOpen = open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FailingReads() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;

  // Reads of the main database file still allowed; negative: all of them.
  long failAfter = -1;
  long failedReads = 0;

 private:
  // Our part of an open file; the base VFS's file follows it. SQLite gives
  // a file eight-byte alignment, which both parts keep.
  struct File {
    sqlite3_file file;
    FailingReads* owner;
    bool mainDatabase;
  };
  static_assert(sizeof(File) % 8 == 0 && alignof(File) <= 8);
  // The base VFS's file begins just after File in the same allocation.
  static sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1);
  }

  // pMethods is set to null first, so that when the base open fails SQLite calls nothing on this
  // file; methods_ is then filled with the base file's methods, each forwarding to the real file,
  // with read taking the place of xRead; methods_ is one for all files, refilled at each open.
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* outFlags) {
    auto* self = static_cast<FailingReads*>(vfs->pAppData);
    auto* our = reinterpret_cast<File*>(file);
    our->file.pMethods = nullptr;
    int rc = self->base_->xOpen(self->base_, name, real(file), flags, outFlags);
    if (rc != SQLITE_OK || real(file)->pMethods == nullptr) return rc;
    our->owner = self;
    // Only reads of the main database file count toward failAfter; reads of the other files always
    // pass.
    our->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    self->methods_ = *real(file)->pMethods;
    self->methods_.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    self->methods_.xRead = read;
    self->methods_.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 at) {
      return real(f)->pMethods->xWrite(real(f), data, amount, at);
    };
    self->methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return real(f)->pMethods->xTruncate(real(f), size);
    };
    self->methods_.xSync = [](sqlite3_file* f, int flags) {
      return real(f)->pMethods->xSync(real(f), flags);
    };
    self->methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return real(f)->pMethods->xFileSize(real(f), size);
    };
    self->methods_.xLock = [](sqlite3_file* f, int lock) {
      return real(f)->pMethods->xLock(real(f), lock);
    };
    self->methods_.xUnlock = [](sqlite3_file* f, int lock) {
      return real(f)->pMethods->xUnlock(real(f), lock);
    };
    self->methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return real(f)->pMethods->xCheckReservedLock(real(f), out);
    };
    self->methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return real(f)->pMethods->xFileControl(real(f), op, arg);
    };
    self->methods_.xSectorSize = [](sqlite3_file* f) {
      return real(f)->pMethods->xSectorSize(real(f));
    };
    self->methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    self->methods_.xShmMap = [](sqlite3_file* f, int region, int size, int extend,
                                void volatile** out) {
      return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    };
    self->methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    };
    self->methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    self->methods_.xShmUnmap = [](sqlite3_file* f, int remove) {
      return real(f)->pMethods->xShmUnmap(real(f), remove);
    };
    // Pages are read, never mapped, so that every read comes through here.
    self->methods_.iVersion = 2;
    self->methods_.xFetch = nullptr;
    self->methods_.xUnfetch = nullptr;
    our->file.pMethods = &self->methods_;
    return rc;
  }

  // With failAfter 2, two reads of the main database pass and the count drops to 0, after which
  // each read fails with SQLITE_IOERR_READ and is counted; with a negative failAfter all reads
  // pass.
  static int read(sqlite3_file* f, void* data, int amount, sqlite3_int64 at) {
    auto* our = reinterpret_cast<File*>(f);
    FailingReads& self = *our->owner;
    if (our->mainDatabase && self.failAfter >= 0) {
      if (self.failAfter == 0) {
        ++self.failedReads;
        return SQLITE_IOERR_READ;
      }
      --self.failAfter;
    }
    return real(f)->pMethods->xRead(real(f), data, amount, at);
  }

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  sqlite3_io_methods methods_{};
};

// A disk that fails partway through a book's entries ends the listing with
// a failure, never as if the book ended there: an export or a push of what
// was read so far would pass for the whole book.
TEST(StoreTest, AReadFailingPartwayThroughTheEntriesIsAFailureNotTheEnd) {
  TempDir dir;
  std::string path = dir.file("store.sqlite3");
  // 60 entries with 17 fields of 4096 bytes each, about 4 MiB of values.
  const int kEntries = 60;
  {
    auto store = Store::open(path, Store::Mode::readWrite);
    std::int64_t book = store->addBook(store->ensureAccount("ann"), "B");
    // Values of 4 KiB: the book is larger than the connection's page cache,
    // so the listing reads its pages from the file again.
    for (int n = 0; n < kEntries; ++n) {
      std::int64_t entry = store->addEntry(book, "Entry " + std::to_string(n));
      for (int f = 0; f < 17; ++f) store->addField(entry, "f", 1, std::string(4096, 'a' + f));
    }
  }
  // Installed before the store is opened, so the store's files are opened through it.
  FailingReads reads;
  auto store = Store::open(path, Store::Mode::readOnly);
  std::int64_t book = *store->findBook(*store->findAccount("ann"), "B");
  // Set after the lookups, so that they read freely; the listing is allowed 200 more reads of the
  // main file.
  reads.failAfter = 200;
  int visited = 0;
  try {
    store->forEachEntry(book, [&](const StoredEntry&) { ++visited; });
    ADD_FAILURE() << "the listing ended without a failure after " << visited << " entries";
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not read the entries: the address book store could not be read or written "
              "(input/output error)");
  }
  // At least one read was refused, and fewer than all 60 entries reached the callback.
  EXPECT_GT(reads.failedReads, 0);
  EXPECT_LT(visited, kEntries);
}

TEST(StoreTest, TheStoreUnderItsNameNeverHasARollbackJournal) {
  // A writer killed while a rollback journal is beside the store leaves it
  // for a writer to undo: every reader would be refused until one came.
  TempDir dir;
  std::string path = dir.file("store.sqlite3");
  // The names are copied out while files is alive; at the end of the block the store goes first,
  // being declared after files.
  std::vector<std::string> opened;
  {
    OpenedFiles files;
    auto store = Store::open(path, Store::Mode::readWrite);
    store->addEntry(store->addBook(store->ensureAccount("ann"), "B"), "e");
    opened = files.names;
  }
  auto wasOpened = [&](const std::string& name) {
    return std::find(opened.begin(), opened.end(), name) != opened.end();
  };
  EXPECT_TRUE(wasOpened(path));
  // The changes went through a "-wal" log, and no "-journal" was ever opened.
  EXPECT_TRUE(wasOpened(path + "-wal"));
  EXPECT_FALSE(wasOpened(path + "-journal"));
  // A reader opened after the writer has closed sees the book.
  auto reader = Store::open(path, Store::Mode::readOnly);
  EXPECT_EQ(reader->books(*reader->findAccount("ann")), std::vector<std::string>{"B"});
}

TEST(StoreTest, AMissingStoreIsNotCreatedForReading) {
  TempDir dir;
  // A read-only open of a missing path throws Reason::missing and leaves no file behind.
  EXPECT_EQ(reasonOf([&] { Store::open(dir.file("none.sqlite3"), Store::Mode::readOnly); }),
            Reason::missing);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.sqlite3")));
}

TEST(StoreTest, ABookNameIsUniqueInItsAccount) {
  TempDir dir;
  auto store = Store::open(dir.file("s"), Store::Mode::readWrite);
  std::int64_t ann = store->ensureAccount("ann");
  std::int64_t bob = store->ensureAccount("bob");
  store->addBook(ann, "B");
  // The same book name in another account is allowed.
  store->addBook(bob, "B");
  try {
    store->addBook(ann, "B");
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "An address book named \"B\" already exists");
  }
}

TEST(StoreTest, AFullStoreRefusesTheChangeAndKeepsTheRest) {
  TempDir dir;
  auto store = Store::open(dir.file("s"), Store::Mode::readWrite);
  std::int64_t book = store->addBook(store->ensureAccount("ann"), "B");
  // With the store capped at 10 pages, entries are added until one is refused with a reason other
  // than Reason::other; the count read back equals the count added, so the refused entry left
  // nothing and the earlier ones stayed.
  store->limitPages(10);
  int added = 0;
  Reason reason = Reason::other;
  for (; added < 100000; ++added) {
    reason = reasonOf([&] { store->addEntry(book, std::string(300, 'x')); });
    if (reason != Reason::other) break;
  }
  EXPECT_EQ(reason, Reason::full);
  int counted = 0;
  store->forEachEntry(book, [&](const StoredEntry&) { ++counted; });
  EXPECT_EQ(counted, added);
}

TEST(StoreTest, AWriterHeldUpBeyondTheBusyTimeoutFailsCleanly) {
  TempDir dir;
  std::string path = dir.file("s");
  auto store = Store::open(path, Store::Mode::readWrite);
  std::int64_t book = store->addBook(store->ensureAccount("ann"), "B");
  store->addEntry(book, "before");

  sqlite3* other = nullptr;
  // A second connection takes the write lock with BEGIN IMMEDIATE and holds it until its COMMIT.
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    // The store's write waits out its busy timeout, then fails with Reason::busy and a message
    // naming 5 seconds.
    store->addEntry(book, "blocked");
    FAIL() << "the write went through";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.reason(), Reason::busy);
    EXPECT_STREQ(e.what(),
                 "Could not add the entry: the address book store is in use by another program "
                 "and did not become free within 5 seconds");
  }
  // A reader is not held up meanwhile.
  int counted = 0;
  // The listing goes on while the other connection holds the write lock, and sees the one entry
  // committed before.
  store->forEachEntry(book, [&](const StoredEntry&) { ++counted; });
  EXPECT_EQ(counted, 1);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Once the other connection has committed and closed, writes go through again.
  store->addEntry(book, "after");
  counted = 0;
  store->forEachEntry(book, [&](const StoredEntry&) { ++counted; });
  EXPECT_EQ(counted, 2);
}

}  // namespace
}  // namespace cardwharf::quillmere
