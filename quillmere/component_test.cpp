// The Quillmere component, driven through the automation runtime as the
// address book link drives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "addrbook/automation_call.h"
#include "addrbook/field_mapping.h"
#include "addrbook/quillmere_target.h"
#include "automation/bstr.h"
#include "automation/charset.h"
#include "automation/interfaces.h"
#include "automation/runtime.h"
#include "convert/automation_failure.h"
#include "quillmere/testing/quillmere_home.h"
#include "quillmere/testing/store_check.h"
#include "testing/other_user.h"

namespace cardwharf {
namespace {

using automation::Variant;
using testing::currentLogin;

// The fixture keeps every object reached in a test in its own member, so each one outlives the
// calls that use it. failureOf turns the component's refusals into text that can be compared
// exactly.
class ComponentTest : public testing::QuillmereHome {
 protected:
  // Runs f and returns the message of the AutomationFailure it throws, or an empty string when f
  // returns normally. An empty result therefore means success, which the full-store test relies on
  // to count its added entries. Any other exception passes through.
  std::string failureOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const AutomationFailure& e) {
      return e.what();
    }
    return "";
  }

  // A session, logged in, and its root account's book collection.
  void loginAndOpenBooks() {
    // Login has to come first: before it, RootAccount fails with "Not logged in: call Login
    // first".
    session = createObject("CorvantisGroupWareSession");
    callMember(session, "Login", {}, nullptr);
    callMember(session, "RootAccount", {}, &account);
    callMember(account, "AddressBooks", {}, &books);
  }

  Variant session, account, books, book, entries, entry, fields;
};

// Two separate runs of the link write to the same store. The first run posts Ann and an empty row,
// and the second run posts Ann again into the book it finds, so three entries are expected.
TEST_F(ComponentTest, AConversionThroughTheLinkStoresEveryEntryAndField) {
  fieldtyp ann;
  ann[16] = "Ann";
  // The surname is given in Windows-1252, and it must be stored in UTF-8, as the later checks
  // show.
  ann[24] = "M\xFCller";  // Windows-1252
  ann[7] = "+47 22 00 11 22";
  ann[26] = "Met at the \"fair\", 1999";
  fieldtyp empty;
  {
    QuillmereTarget target;
    ASSERT_EQ(target.openSession(), OpenSessionResult::opened);
    ASSERT_TRUE(target.openBook());
    target.postRow(ann);
    target.postRow(empty);
    target.runEnded();
  }
  // A second program run finds the book and adds to it.
  {
    QuillmereTarget target;
    ASSERT_EQ(target.openSession(), OpenSessionResult::opened);
    ASSERT_TRUE(target.openBook());
    target.postRow(ann);
    target.runEnded();
  }
  // "from Schedule+" is the book the link opens; the book tests below use the same name.
  std::vector<quillmere::StoredEntry> stored = entriesOf("from Schedule+");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].name, "Ann M\xC3\xBCller");
  // Even the empty row makes an entry, named by a single space, and it carries all 17 fields.
  EXPECT_EQ(stored[1].name, " ");
  ASSERT_EQ(stored[0].fields.size(), 17u);
  // Each field name is expected in the same order as kFieldMapping, and every field has kind 1
  // (text).
  for (std::size_t i = 0; i < kFieldMapping.size(); ++i) {
    EXPECT_EQ(stored[0].fields[i].name, kFieldMapping[i].name);
    EXPECT_EQ(stored[0].fields[i].kind, 1);
  }
  EXPECT_EQ(stored[0].fields[2].value, "M\xC3\xBCller");
  // Phone column 7 fills both fields 10 and 11.
  EXPECT_EQ(stored[0].fields[10].value, "+47 22 00 11 22");
  EXPECT_EQ(stored[0].fields[11].value, "+47 22 00 11 22");
  EXPECT_EQ(stored[0].fields[16].value, "Met at the \"fair\", 1999");
  EXPECT_EQ(stored[1].fields.size(), 17u);
  // The caller's own row now holds the UTF-8 form, so posting the row changes the column in place.
  EXPECT_EQ(ann[24], "M\xC3\xBCller");  // the column comes back as the component left it
}

// Login creates the quillmere folder readable only by its owner (0700) and the store file with
// mode 0600. It also records an account for the current login name.
TEST_F(ComponentTest, LoginCreatesAPrivateStoreWithTheUsersAccount) {
  session = createObject("CorvantisGroupWareSession");
  callMember(session, "Login", {}, nullptr);
  struct stat st;
  ASSERT_EQ(::stat(home.file("quillmere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(storePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readOnly);
  EXPECT_TRUE(store->findAccount(currentLogin()).has_value());
}

// Another user, writing through a folder anyone may write to, creates an empty store file first.
// Both the link and a direct Login must refuse it. The file size of 0 afterwards shows that
// nothing was written to it.
TEST_F(ComponentTest, AStoreAnotherUserPutInPlaceIsNeitherReadNorWritten) {
  if (!testing::canActAsAnotherUser()) GTEST_SKIP() << "only root can act as another user";
  // Opening the home folder (0755) and making its quillmere folder writable by all (0777) lets the
  // other user put the file in place.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.file("quillmere").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(home.file("quillmere").c_str(), 0777), 0);
  ASSERT_TRUE(testing::asAnotherUser([&] {
    int fd = ::open(storePath().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
  }));
  QuillmereTarget target;
  EXPECT_EQ(target.openSession(), OpenSessionResult::loginFailed);
  target.runEnded();
  session = createObject("CorvantisGroupWareSession");
  EXPECT_EQ(failureOf([&] { callMember(session, "Login", {}, nullptr); }),
            "The address book store " + storePath() +
                " belongs to another user; it is neither read nor written");
  EXPECT_EQ(std::filesystem::file_size(storePath()), 0u);
}

TEST_F(ComponentTest, NothingWorksBeforeLogin) {
  session = createObject("CorvantisGroupWareSession");
  EXPECT_EQ(failureOf([&] { callMember(session, "RootAccount", {}, &account); }),
            "Not logged in: call Login first");
  // No store file may appear, because only Login opens the store.
  EXPECT_FALSE(std::filesystem::exists(storePath()));
}

// name becomes the test's suffix, make builds the bad store at the given path, and why must appear
// somewhere in the failure message.
struct BadStore {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* why;
};

class LoginFailureTest : public ComponentTest, public ::testing::WithParamInterface<BadStore> {};

TEST_P(LoginFailureTest, SaysWhy) {
  // The folder is made first so that each maker can write straight at the store path;
  // CannotBeCreated then replaces it.
  std::filesystem::create_directories(home.file("quillmere"));
  GetParam().make(storePath());
  session = createObject("CorvantisGroupWareSession");
  std::string message = failureOf([&] { callMember(session, "Login", {}, nullptr); });
  EXPECT_NE(message.find(GetParam().why), std::string::npos) << message;
  QuillmereTarget target;
  // The link reports the same bad store as loginFailed instead of throwing.
  EXPECT_EQ(target.openSession(), OpenSessionResult::loginFailed);
  target.runEnded();
}

// Runs the statements against a SQLite file and ignores every result code. Opening the path
// creates the file when it is missing.
void sql(const std::string& path, const char* statements) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, statements, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, LoginFailureTest,
    ::testing::Values(
        BadStore{"ForeignDatabase",
                 [](const std::string& p) { sql(p, "CREATE TABLE music(title TEXT);"); },
                 "is not a Quillmere address book store"},
        BadStore{"TextFile",
                 [](const std::string& p) { std::ofstream(p) << std::string(5000, 'x'); },
                 "is not a Quillmere address book store"},
        BadStore{"NewerSchema",
                 [](const std::string& p) {
                   // application_id is set to the store's own id, and user_version is one above
                   // the schema the code knows. Since the expected message names version 4,
                   // kSchemaVersion must be 3.
                   std::string statements =
                       "CREATE TABLE t(x); PRAGMA application_id=" +
                       std::to_string(quillmere::Store::kApplicationId) + "; PRAGMA user_version=" +
                       std::to_string(quillmere::Store::kSchemaVersion + 1) + ";";
                   sql(p, statements.c_str());
                 },
                 "was made by a newer version of Quillmere (schema version 4)"},
        BadStore{"Damaged",
                 [](const std::string& p) {
                   {
                     // 400 entries of 200 bytes each (about 80,000 bytes) make the file span far
                     // more pages than the overwrite reaches.
                     auto s = quillmere::Store::open(p, quillmere::Store::Mode::readWrite);
                     std::int64_t account = s->ensureAccount("x");
                     std::int64_t book = s->addBook(account, "b");
                     for (int i = 0; i < 400; ++i) s->addEntry(book, std::string(200, 'e'));
                   }
                   // The checkpoint moves the write-ahead log into the main file and empties the
                   // log, so the overwrite below hits the stored data itself.
                   sql(p, "PRAGMA wal_checkpoint(TRUNCATE);");
                   // Scribble over the pages after the first two.
                   std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
                   // 16384 bytes are overwritten, starting at byte 12288.
                   f.seekp(4096 * 3);
                   f << std::string(4096 * 4, '\x5A');
                 },
                 "is damaged"},
        BadStore{"FolderInTheWay",
                 [](const std::string& p) { std::filesystem::create_directories(p); },
                 "is not a file"},
        BadStore{"CannotBeCreated",
                 [](const std::string& p) {
                   // The store's folder, found by cutting the path at its last '/', is removed and
                   // replaced by a plain file, so the folder cannot be made.
                   std::filesystem::remove_all(p.substr(0, p.rfind('/')));
                   std::ofstream(p.substr(0, p.rfind('/'))) << "a file where the folder goes";
                 },
                 "cannot be created"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each member is reached with its case changed. Item finds the book that ADD has just made.
TEST_F(ComponentTest, NamesAreMatchedWithoutRegardToCase) {
  session = createObject("CorvantisGroupWareSession");
  callMember(session, "LOGIN", {}, nullptr);
  callMember(session, "rootaccount", {}, &account);
  callMember(account, "addressBOOKS", {}, &books);
  callMember(books, "ADD", {Argument::byValue("b")}, &book);
  callMember(books, "Item", {Argument::byValue("b")}, &book);
  callMember(book, "addressbookentries", {}, &entries);
  std::string name = "n";
  // An entry name passed by reference is accepted as well as one passed by value.
  callMember(entries, "add", {Argument::byReference(name)}, &entry);
  callMember(entry, "FIELDS", {}, &fields);
  std::string value = "v";
  callMember(fields, "ADD",
             {Argument::byValue("f"), Argument::integer(1), Argument::byValue(value)}, nullptr);
  auto stored = entriesOf("b");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].fields[0].value, "v");
  // Logout is not a member of the session, and AddressBooks belongs only to the account. Both
  // calls fail with the runtime's "not supported" message.
  EXPECT_EQ(failureOf([&] { callMember(session, "Logout", {}, nullptr); }),
            "Method 'Logout' not supported by automation object");
  // A member of one object is not a member of another.
  EXPECT_EQ(failureOf([&] { callMember(session, "AddressBooks", {}, &books); }),
            "Method 'AddressBooks' not supported by automation object");
}

// A second Add with the same name fails. item succeeds only for a name that exists, and then it
// returns an object.
TEST_F(ComponentTest, BooksAreUniqueByName) {
  loginAndOpenBooks();
  callMember(books, "Add", {Argument::byValue("from Schedule+")}, &book);
  EXPECT_EQ(
      failureOf([&] { callMember(books, "Add", {Argument::byValue("from Schedule+")}, &book); }),
      "An address book named \"from Schedule+\" already exists");
  EXPECT_EQ(failureOf([&] { callMember(books, "item", {Argument::byValue("Other")}, &book); }),
            "There is no address book named \"Other\"");
  callMember(books, "item", {Argument::byValue("from Schedule+")}, &book);
  EXPECT_NE(book.dispatch(), nullptr);
}

TEST_F(ComponentTest, WrongArgumentsAreRefused) {
  loginAndOpenBooks();
  callMember(books, "Add", {Argument::byValue("b")}, &book);
  callMember(book, "AddressBookEntries", {}, &entries);
  std::string name = "n";
  callMember(entries, "Add", {Argument::byReference(name)}, &entry);
  callMember(entry, "Fields", {}, &fields);

  EXPECT_EQ(failureOf([&] { callMember(session, "Login", {Argument::integer(1)}, nullptr); }),
            "The member was called with the wrong number of arguments");
  EXPECT_EQ(failureOf([&] { callMember(books, "Add", {}, &book); }),
            "The member was called with the wrong number of arguments");
  EXPECT_EQ(failureOf([&] { callMember(books, "Add", {Argument::integer(3)}, &book); }),
            "An argument was of the wrong kind");
  // The string "1" is refused where the kind goes: the kind must come as an integer and is not
  // converted from text.
  EXPECT_EQ(failureOf([&] {
              callMember(fields, "add",
                         {Argument::byValue("f"), Argument::byValue("1"), Argument::byValue("v")},
                         nullptr);
            }),
            "An argument was of the wrong kind");
  EXPECT_EQ(failureOf([&] {
              callMember(fields, "add",
                         {Argument::byValue("f"), Argument::integer(2), Argument::byValue("v")},
                         nullptr);
            }),
            "Field kind 2 is not known; the only kind is 1 (text)");
  // None of the three refused field calls left a field behind.
  EXPECT_TRUE(entriesOf("b")[0].fields.empty());  // nothing was added by a refused call
}

// Invoke is called directly, so the component's own checks are tested without the call helper.
TEST_F(ComponentTest, RawCallsWithOddShapesAreRefused) {
  loginAndOpenBooks();
  automation::IDispatch* object = books.dispatch();
  automation::DISPPARAMS none;
  automation::VARIANT argument;
  automation::DISPPARAMS named;
  named.rgvarg = &argument;
  named.cArgs = 1;
  named.cNamedArgs = 1;
  automation::DISPPARAMS nullReference;
  automation::VARIANT byRef;
  byRef.vt = automation::VT_BSTR | automation::VT_BYREF;
  byRef.pbstrVal = nullptr;
  nullReference.rgvarg = &byRef;
  nullReference.cArgs = 1;
  using namespace automation;
  // Missing parameters give E_POINTER before any member runs.
  EXPECT_EQ(object->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            E_POINTER);
  EXPECT_EQ(object->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &named, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  // A property put is neither a method call nor a property get, so the member is treated as
  // absent.
  EXPECT_EQ(object->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // Only ids 1 and 2 (Add and item) exist on a book list.
  EXPECT_EQ(object->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // A by-reference string whose pointer is null is refused with E_POINTER.
  EXPECT_EQ(
      object->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &nullReference, nullptr, nullptr, nullptr),
      E_POINTER);
  // Without an exception record the failure's status comes back itself.
  Bstr name(u"b");
  VARIANT good;
  good.vt = VT_BSTR;
  good.bstrVal = name.get();
  DISPPARAMS one;
  one.rgvarg = &good;
  one.cArgs = 1;
  // Id 2 is item. With no exception record supplied, the E_FAIL from "no such book" comes back as
  // the result.
  EXPECT_EQ(object->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
            E_FAIL);  // item: no such book
}

TEST_F(ComponentTest, ValuesAreStoredExactly) {
  loginAndOpenBooks();
  callMember(books, "Add", {Argument::byValue("b")}, &book);
  callMember(book, "AddressBookEntries", {}, &entries);
  // The values hold SQL text, nested quotes, an embedded NUL (which is why the length 10 is given
  // explicitly), multi-byte UTF-8, an empty string and format and escape characters. Each must be
  // stored byte for byte.
  const std::vector<std::string> values = {
      "'); DROP TABLE entries; --",
      "Say \"\"hi\"\" and 'bye'",
      std::string("nul\0inside", 10),
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
      "",
      "%s %d \\ ; , \t",
  };
  std::string name = "Entry; DELETE FROM fields";
  callMember(entries, "Add", {Argument::byReference(name)}, &entry);
  for (const std::string& v : values) {
    // Each pass fetches a new field list, and every one of them adds to the same entry.
    callMember(entry, "Fields", {}, &fields);
    std::string value = v;
    callMember(fields, "add",
               {Argument::byValue("Same"), Argument::integer(1), Argument::byReference(value)},
               nullptr);
    // A value passed by reference must be left exactly as it came.
    EXPECT_EQ(value, v);
  }
  auto stored = entriesOf("b");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Entry; DELETE FROM fields");
  ASSERT_EQ(stored[0].fields.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Adding the same field name again does not replace the earlier field.
    EXPECT_EQ(stored[0].fields[i].name, "Same");  // a name may occur more than once
    EXPECT_EQ(stored[0].fields[i].value, values[i]) << i;
  }
}

// A huge value is let go of while it is stored and given back as it came,
// also when the store refuses it.
TEST_F(ComponentTest, AHugeValueIsStoredAndGivenBackWhole) {
  using namespace automation;
  loginAndOpenBooks();
  callMember(books, "Add", {Argument::byValue("b")}, &book);
  callMember(book, "AddressBookEntries", {}, &entries);
  std::string name = "Big";
  callMember(entries, "Add", {Argument::byReference(name)}, &entry);
  // 2 << 20 is 2,097,152 units, so its UTF-8 form is well above the component's 1 MiB threshold
  // for releasing the caller's string during the store.
  std::u16string units(2 << 20, u'v');
  units += u"\u00FC\U0001F600";
  units += static_cast<char16_t>(0xDC00);  // a lone surrogate survives too
  automation::Bstr value(units);
  VARIANT args[3];
  // The arguments are laid out in reverse, so args[0] is the value and args[2] is the field name.
  args[0].vt = automation::VT_BSTR | automation::VT_BYREF;  // the value, last first
  args[0].pbstrVal = value.slot();
  args[1].vt = automation::VT_I4;
  args[1].lVal = 1;
  automation::Bstr fieldName(u"Comments");
  args[2].vt = automation::VT_BSTR;
  args[2].bstrVal = fieldName.get();
  DISPPARAMS params{args, nullptr, 3, 0};
  callMember(entry, "Fields", {}, &fields);
  IDispatch* list = fields.dispatch();
  EXPECT_EQ(list->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            automation::S_OK);
  // After the call the caller's string must again hold every unit, including the lone surrogate.
  EXPECT_EQ(value.units(), units);
  auto stored = entriesOf("b");
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].fields.size(), 1u);
  EXPECT_EQ(stored[0].fields[0].value, automation::toBytes(units));

  // Refused (an unknown kind), it comes back as it came as well.
  args[1].lVal = 2;
  // Kind 2 is refused, and the value must still be whole afterwards.
  EXPECT_NE(list->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            automation::S_OK);
  EXPECT_EQ(value.units(), units);
}

TEST_F(ComponentTest, AFullStoreFailsTheCallAndKeepsEverythingBefore) {
  loginAndOpenBooks();
  callMember(books, "Add", {Argument::byValue("b")}, &book);
  callMember(book, "AddressBookEntries", {}, &entries);
  // Clearing every object of the first session lets its store close, so the next Login opens the
  // store again and reads the page limit.
  session.clear();
  account.clear();
  books.clear();
  book.clear();
  entries.clear();

  // Room for a few dozen entries (12 pages of 4 KiB), whatever the store's
  // page size.
  std::int64_t pageSize = 0;
  {
    // The page size is read straight from the store file, so the limit works in the store's own
    // units.
    testing::StoreConnection db(storePath());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db.get(), "PRAGMA page_size", -1, &s, nullptr);
    if (sqlite3_step(s) == SQLITE_ROW) pageSize = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  ASSERT_GT(pageSize, 0);
  // The limit is 12 × 4096 bytes expressed in pages: for example 12 pages at a page size of 4096,
  // or 48 at 1024.
  env.set("QUILLMERE_STORE_MAX_PAGES", std::to_string(12 * 4096 / pageSize).c_str());
  loginAndOpenBooks();
  callMember(books, "item", {Argument::byValue("b")}, &book);
  callMember(book, "AddressBookEntries", {}, &entries);
  int added = 0;
  std::string message;
  // Entries of about 110 bytes are added until the first refusal; 100000 tries is only an upper
  // bound on the loop.
  for (int i = 0; i < 100000 && message.empty(); ++i) {
    std::string name = "Person " + std::to_string(i) + std::string(100, '.');
    message = failureOf([&] { callMember(entries, "Add", {Argument::byReference(name)}, &entry); });
    if (message.empty()) ++added;
  }
  EXPECT_EQ(message,
            "Could not add the entry: the address book store is full (the disk, or the store's "
            "size limit, has no room left)");
  EXPECT_GT(added, 10);
  auto stored = entriesOf("b");
  // Every entry before the refusal is kept and the refused one is not, so the stored count equals
  // the number of successful adds.
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(added));
  EXPECT_EQ(stored.back().name, "Person " + std::to_string(added - 1) + std::string(100, '.'));
  // SQLite's integrity check must still report "ok" after the store filled up.
  EXPECT_EQ(testing::integrityOf(storePath()), "ok");
}

}  // namespace
}  // namespace cardwharf
