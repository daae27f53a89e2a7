// The quillmere command, run as a user runs it.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "automation/registry.h"
#include "automation/runtime.h"
#include "quillmere/export_formats.h"
#include "quillmere/identity.h"
#include "quillmere/registration.h"
#include "quillmere/testing/quillmere_home.h"
#include "quillmere/testing/store_check.h"
#include "testing/other_user.h"
#include "testing/run_process.h"

namespace cardwharf {
namespace {

using testing::ProcessResult;
using testing::runProcess;

// Runs the built quillmere program as a child process in the home that QuillmereHome prepares, and
// fills that home's store directly through quillmere::Store. Each ProcessResult gives back the
// exit code, standard output and standard error separately.
class QuillmereCommandTest : public testing::QuillmereHome {
 protected:
  ProcessResult quillmere(std::vector<std::string> args) {
    // The program's path goes in front of the arguments, so callers pass only what a user would
    // type after the command name.
    args.insert(args.begin(), QUILLMERE_COMMAND);
    return runProcess(args);
  }

  // A store with the book "from Schedule+" holding `entries`.
  void fill(const std::vector<quillmere::StoredEntry>& entries) {
    // Makes the current login's account and two books. The first book holds the entries, and
    // "Other" is left empty, so tests can tell one book from another. The store is released when
    // fill returns, before any command runs.
    auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readWrite);
    std::int64_t account = store->ensureAccount(testing::currentLogin());
    std::int64_t book = store->addBook(account, "from Schedule+");
    store->addBook(account, "Other");
    for (const auto& e : entries) {
      std::int64_t id = store->addEntry(book, e.name);
      for (const auto& f : e.fields) store->addField(id, f.name, f.kind, f.value);
    }
  }
};

// The entry name is the first and last names joined by a space. The values hold semicolons,
// quotes, commas, a backslash, non-ASCII text and a line of over 120 characters, which a vCard
// must escape or fold.
quillmere::StoredEntry contact(const std::string& first, const std::string& last) {
  return {0,
          first + " " + last,
          {{"Title", 1, "Head of Sales, North"},
           {"First Name", 1, first},
           {"Last Name", 1, last},
           {"Organization", 1, "Acme; \"Ltd\""},
           {"Department", 1, "Sales"},
           {"Address", 1, "1 Main St, Flat 2"},
           {"City", 1, "M\xC3\xBCnchen"},
           {"State", 1, "BY"},
           {"ZIP Code", 1, "80331"},
           {"Country", 1, "Germany"},
           {"Office Phone Number", 1, "+49 89 1"},
           {"Phone Number", 1, "+49 89 1"},
           {"Fax Number", 1, "+49 89 2"},
           {"Cellular Phone Number", 1, "+49 170 3"},
           {"Home Phone Number", 1, "+49 89 4"},
           {"Mail Stop", 1, "MS-7\\B"},
           {"Comments", 1,
            "Met at the \"fair\"; " + std::string(120, 'x') + " \xE4\xBD\xA0\xE5\xA5\xBD"}}};
}

// Entries that test the edges of a card: no name, only a first name, values
// of several lines, long lines of wide characters, every character a vCard
// escapes.
std::vector<quillmere::StoredEntry> awkwardContacts() {
  // Adds an entry whose name ends in a space, a blank name with only an organization and a city,
  // an empty name with only a mobile number, one entry with no fields, and values with inner,
  // blank and trailing line breaks.
  return {contact("Ann", "Smith"),
          contact("J\xC3\xBCrgen", "M\xC3\xBCller"),
          {0, "Only Name", {{"First Name", 1, "Only"}, {"Last Name", 1, "Name"}}},
          {0, "Kim ", {{"First Name", 1, "Kim"}, {"Last Name", 1, ""}}},
          {0, " ", {{"Organization", 1, "Nameless Ltd"}, {"City", 1, "Oslo"}}},
          {0, "", {{"Cellular Phone Number", 1, "+47 900 00 000"}}},
          {0, " ", {}},
          {0,
           "Multi Line",
           {{"First Name", 1, "Multi"},
            {"Last Name", 1, "Line"},
            {"Address", 1, "K\xC3\xB6nigsallee 5\nHinterhaus, 3. OG"},
            {"Comments", 1,
             "Year end: April.\nSend the ledgers by the 10th;\n\n" + std::string(40, 'x') +
                 "\\ \xE4\xBD\xA0\xE5\xA5\xBD\n"}}}};
}

TEST_F(QuillmereCommandTest, HelpSaysWhatItDoes) {
  ProcessResult r = quillmere({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* word :
       {"register", "unregister", "books", "entries BOOK --json", "vcard BOOK", "--version 3.0",
        "--dir FOLDER", "dedupe BOOK", "--dry-run", "delete BOOK --yes", "store.sqlite3"}) {
    // Each word only has to appear somewhere in the help text, so the help may be reworded as long
    // as every command and option is still named.
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST_F(QuillmereCommandTest, ProblemsGoToStandardErrorWithAStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Misuse of the command line exits with 2, and a failure while doing the work exits with 1;
  // every message starts with "quillmere: " and nothing goes to standard output.
  std::vector<Case> cases = {
      {.args = {},
       .status = 2,
       .message = "quillmere: no command given\nTry 'quillmere --help'.\n"},
      {.args = {"frobnicate"},
       .status = 2,
       .message = "quillmere: unknown command 'frobnicate'\nTry 'quillmere --help'.\n"},
      {.args = {"entries"},
       .status = 2,
       .message = "quillmere: wrong arguments for 'entries'\nTry 'quillmere --help'.\n"},
      {.args = {"books"},
       .status = 1,
       .message = "quillmere: The address book store " + storePath() +
                  " does not exist (nothing has been converted into it yet)\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = quillmere(c.args);
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  // Now that a store exists, an unknown book fails as a missing book rather than as a missing
  // store.
  fill({});
  ProcessResult r = quillmere({"entries", "Nope"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quillmere: there is no address book named \"Nope\"\n");

  // The -wal and -shm files SQLite may keep beside the store are removed, so the overwritten file
  // below is all that is left of the store.
  std::filesystem::remove(storePath() + "-wal");
  std::filesystem::remove(storePath() + "-shm");
  // 8192 bytes of x are no SQLite database, so opening it fails with the not-a-store message
  // rather than a missing-store one.
  testing::writeFile(storePath(), std::string(8192, 'x'));
  r = quillmere({"books"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quillmere: The address book store " + storePath() +
                       " is not a Quillmere address book store\n");
}

TEST_F(QuillmereCommandTest, BooksAndEntries) {
  fill({contact("Ann", "Smith"), {0, "Bob Jones", {{"City", 1, "Oslo"}}}});
  ProcessResult r = quillmere({"books"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "from Schedule+\nOther\n");

  r = quillmere({"entries", "from Schedule+"});
  EXPECT_EQ(r.exitCode, 0);
  // Field names stand in a column as wide as the entry's longest name plus two spaces; here that
  // is "Cellular Phone Number", 21 characters, so "Title" is followed by 18 spaces.
  EXPECT_NE(r.out.find("Ann Smith\n  Title                  Head of Sales, North\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nBob Jones\n  City  Oslo\n"), std::string::npos) << r.out;

  r = quillmere({"entries", "from Schedule+", "--json"});
  EXPECT_EQ(r.exitCode, 0);
  // The first 36 bytes fix the layout: the opening bracket on its own line, then each entry on one
  // line, indented two spaces.
  EXPECT_EQ(r.out.substr(0, 36), "[\n  {\"name\": \"Ann Smith\", \"fields\": ");
  EXPECT_NE(r.out.find("{\"name\": \"Bob Jones\", \"fields\": [{\"name\": \"City\", \"kind\": 1, "
                       "\"value\": \"Oslo\"}]}\n]\n"),
            std::string::npos);
  r = quillmere({"entries", "Other", "--json"});
  // An empty book gives an empty array on a single line.
  EXPECT_EQ(r.out, "[]\n");
}

// True when `text` holds a character that could drive a terminal: a control
// character (but for the line ends and tabs in `allowed`), a C1 control, or
// (unless `directionIsText`) a direction-setting character.
bool drivesATerminal(const std::string& text, const std::string& allowed,
                     bool directionIsText = false) {
  // Works on bytes, not characters. A C1 control in UTF-8 is 0xC2 followed by 0x80 to 0x9F, and
  // the direction characters are checked by their multi-byte UTF-8 forms. next and third read as 0
  // past the end, so a cut-off tail cannot match.
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    unsigned char third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if ((c < 0x20 || c == 0x7F) && allowed.find(static_cast<char>(c)) == std::string::npos) {
      return true;
    }
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    // Cards keep direction characters as text (the NOTE below still holds the override), so with
    // directionIsText only control bytes count.
    if (directionIsText) continue;
    if (c == 0xE2 && next == 0x80 &&
        (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) {
      return true;
    }
    if (c == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9) return true;
    if (c == 0xD8 && next == 0x9C) return true;
  }
  return false;
}

TEST_F(QuillmereCommandTest, ControlCharactersNeverReachTheTerminalOrACard) {
  // The explicit length 16 keeps the NUL and the bytes after it, which construction from a plain C
  // string would cut off at the NUL.
  const std::string hostile = std::string("Eve\x1b]0;owned\x07\0\v\f", 16);
  const std::string c1 =
      "Mall\xC2\x9B"
      "31m\xC2\x90\xC2\x9D";  // CSI, DCS, OSC
  const std::string turned =
      "\xE2\x80\xAE"
      "fdp.exe";  // a right-to-left override
  {
    auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readWrite);
    std::int64_t account = store->ensureAccount(testing::currentLogin());
    std::int64_t book = store->addBook(account, "from Schedule+");
    // A book name with an escape and a direction character, to check that the books listing
    // escapes names too.
    store->addBook(account, "Evil\x1b[2J\xE2\x81\xA6");
    std::int64_t plain = store->addEntry(book, "Plain One");
    store->addField(plain, "City", 1, "Oslo");
    std::int64_t bad = store->addEntry(book, hostile);
    store->addField(bad, "Last Name", 1, c1);
    store->addField(bad, "Comments", 1, "line\r\nbreak\ttab " + turned);
  }

  ProcessResult cards = quillmere({"vcard", "from Schedule+"});
  EXPECT_EQ(cards.exitCode, 0);
  // In the cards, control bytes are dropped rather than escaped, and CR, LF and tab are allowed
  // only because they appear as line ends and inside NOTE.
  EXPECT_FALSE(drivesATerminal(cards.out, "\r\n\t", true));
  for (std::size_t at = cards.out.find('\r'); at != std::string::npos;
       at = cards.out.find('\r', at + 1)) {
    ASSERT_EQ(cards.out[at + 1], '\n');  // only as line ends
  }
  // The ESC, BEL, NUL, VT and FF are gone, and the semicolon is escaped as vCard requires.
  EXPECT_NE(cards.out.find("FN:Eve]0\\;owned\r\n"), std::string::npos) << cards.out;
  // N holds the last name first, so it leads the value. The C1 bytes are gone from it, and the
  // four other parts are empty because only Last Name is set.
  EXPECT_NE(cards.out.find("N:Mall31m;;;;\r\n"), std::string::npos) << cards.out;
  // Inside the value the CR is dropped and the LF becomes an escaped \n, while the tab and the
  // override are kept as they are.
  EXPECT_NE(cards.out.find("NOTE:line\\nbreak\ttab " + turned + "\r\n"), std::string::npos)
      << cards.out;
  // The exit status stays 0; the one warning names the card's number and its entry name, written
  // with visible escapes.
  EXPECT_EQ(cards.err,
            "quillmere: left out 8 control characters from card 2 "
            "(\"Eve\\x1b]0;owned\\x07\\x00\\x0b\\x0c\"), which vCard has no place for\n");

  ProcessResult table = quillmere({"entries", "from Schedule+"});
  EXPECT_EQ(table.exitCode, 0);
  // Only the line end is allowed, because the table turns tabs and CRs into escapes as well.
  EXPECT_FALSE(drivesATerminal(table.out, "\n"));
  // The table shows controls as \xNN escapes, and the entry name stands on its own line.
  EXPECT_NE(table.out.find("\nEve\\x1b]0;owned\\x07\\x00\\x0b\\x0c\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("  Last Name  Mall\\x9b31m\\x90\\x9d\n"), std::string::npos)
      << table.out;
  // A line break of a value goes on indented under its first line; the CR
  // before it stays an escape.
  EXPECT_NE(table.out.find("  Comments   line\\x0d\n             break\\x09tab \\u202efdp.exe\n"),
            std::string::npos)
      << table.out;

  ProcessResult books = quillmere({"books"});
  EXPECT_EQ(books.out, "from Schedule+\nEvil\\x1b[2J\\u2066\n");

  // The JSON keeps every value exact: a JSON parser reads them back whole.
  ProcessResult json = quillmere({"entries", "from Schedule+", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_FALSE(drivesATerminal(json.out, "\n"));
  std::string file = home.write("entries.json", json.out);
  // Python's json module reads the file back and prints each value as hex of its UTF-8 bytes, so
  // NUL, controls and direction characters are compared byte for byte.
  ProcessResult values =
      runProcess({"/usr/bin/python3", "-c",
                  "import json, sys\n"
                  "for e in json.load(open(sys.argv[1], encoding='utf-8')):\n"
                  "    print(e['name'].encode('utf-8').hex())\n"
                  "    for f in e['fields']: print(f['value'].encode('utf-8').hex())\n",
                  file});
  // Gives the same form as Python's hex(): two lowercase digits per byte, then a line end for each
  // value; digits has room for two digits and the closing NUL.
  auto hex = [](const std::string& s) {
    std::string out;
    char digits[3];
    for (unsigned char c : s) {
      std::snprintf(digits, sizeof digits, "%02x", c);
      out += digits;
    }
    return out + "\n";
  };
  // Values come back in store order: each entry's name, then its fields in the order they were
  // added.
  EXPECT_EQ(values.out, hex("Plain One") + hex("Oslo") + hex(hostile) + hex(c1) +
                            hex("line\r\nbreak\ttab " + turned))
      << values.err;
}

TEST_F(QuillmereCommandTest, ARealParserReadsBothVersionsWithTheSameValues) {
  const char* python = "/usr/bin/python3";
  // Skipped, not failed, when the vobject module cannot be imported.
  if (runProcess({python, "-c", "import vobject"}).exitCode != 0) {
    GTEST_SKIP() << "python3-vobject is not installed";
  }
  fill(awkwardContacts());
  ProcessResult json = quillmere({"entries", "from Schedule+", "--json"});
  ASSERT_EQ(json.exitCode, 0);
  std::string jsonFile = home.write("entries.json", json.out);
  for (const char* version : {"4.0", "3.0"}) {
    ProcessResult cards = quillmere({"vcard", "from Schedule+", "--version", version});
    ASSERT_EQ(cards.exitCode, 0) << cards.err;
    // 24 bytes are "BEGIN:VCARD", CR LF, "VERSION:" and the three characters of the version, so
    // each card file starts with the version asked for.
    EXPECT_EQ(cards.out.substr(0, 24), std::string("BEGIN:VCARD\r\nVERSION:") + version);
    std::string vcardFile = home.write(std::string("cards-") + version + ".vcf", cards.out);
    ProcessResult check =
        runProcess({python, std::string(QUILLMERE_SOURCE_DIR) + "/testing/check_vcard.py", jsonFile,
                    vcardFile, version});
    EXPECT_EQ(check.exitCode, 0) << version << "\n" << check.out << check.err;
    EXPECT_EQ(check.out, "ok\n") << version;
  }
  // Without --version: 4.0.
  EXPECT_EQ(quillmere({"vcard", "from Schedule+"}).out,
            quillmere({"vcard", "from Schedule+", "--version", "4.0"}).out);
}

// Who reads a store in the tests of folders that cannot be entered or
// written: the other user when the tests run as root, whom modes do not
// stop, else this user.
struct Reader {
  // True when the command runs as kOtherUid, which happens only when the tests run as root.
  bool isOther;
  // The login whose account the store is given to, so that the reader finds its own books.
  std::string login;
};

Reader storeReader() {
  if (!testing::canActAsAnotherUser()) return {false, testing::currentLogin()};
  const passwd* pw = ::getpwuid(testing::kOtherUid);
  // When getpwuid finds no entry for the other uid, "user" and the number make up a login, so the
  // store still has an account name to look up.
  return {true, pw != nullptr ? pw->pw_name : "user" + std::to_string(testing::kOtherUid)};
}

TEST_F(QuillmereCommandTest, AStoreFolderThatMayNotBeEnteredCannotBeRead) {
  Reader reader = storeReader();
  std::string data = home.path();
  if (reader.isOther) {
    // The reader may pass through the home but not into a folder of root's.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home.file("locked").c_str(), 0700), 0);
    data = home.file("locked/data");
    // XDG_DATA_HOME moves the store below "locked", which the other user cannot enter; the data
    // folder itself is never made.
    env.set("XDG_DATA_HOME", data);
  } else {
    // Mode 0 on the store's folder stops this user entering it. A root reader would not be stopped
    // by it, which is why the other branch hands the reading to the other user.
    ASSERT_EQ(::mkdir(home.file("quillmere").c_str(), 0), 0);
  }
  ProcessResult r = runProcess({QUILLMERE_COMMAND, "books"}, [&] {
    // Switches to the other user only in the root case; otherwise the command runs as the test's
    // own user.
    if (reader.isOther) testing::becomeAnotherUser();
  });
  EXPECT_EQ(r.exitCode, 1);
  // The store's path lies inside the folder that cannot be entered, and the reason is given as
  // permission denied.
  EXPECT_EQ(r.err, "quillmere: The address book store " + data +
                       "/quillmere/store.sqlite3 cannot be read (permission denied)\n");
  EXPECT_EQ(r.out, "");
}

struct ReadOnlyFolderCase {
  const char* name;
  bool killedWriter;  // else the last writer closed the store
  bool indexRemoved;  // the killed writer's "-shm" file is gone
};

// Combines the command fixture with one ReadOnlyFolderCase per instance.
class ReadOnlyFolderTest : public QuillmereCommandTest,
                           public ::testing::WithParamInterface<ReadOnlyFolderCase> {};

// A store in a folder that its reader cannot write, as on a read-only medium
// or in a backup, is listed and exported whole, and nothing in its folder
// changes.
TEST_P(ReadOnlyFolderTest, IsListedAndExportedWhole) {
  Reader reader = storeReader();
  std::string folder = home.file("quillmere");
  std::vector<std::string> names;
  {
    auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readWrite);
    std::int64_t book = store->addBook(store->ensureAccount(reader.login), "from Schedule+");
    for (int i = 0; i < 10; ++i) names.push_back("Closed " + std::to_string(i));
    // Ten entries, written by a store that is closed normally at the end of this block.
    for (const std::string& name : names) store->addEntry(book, name);
  }
  if (GetParam().killedWriter) {
    // A forked child writes five more entries. It ends with _exit, which runs no destructors, so
    // its Store is never closed.
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readWrite);
      std::int64_t book = *store->findBook(*store->findAccount(reader.login), "from Schedule+");
      for (int i = 0; i < 5; ++i) store->addEntry(book, "Logged " + std::to_string(i));
      ::_exit(0);  // as if killed: the log is not written back into the store
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int i = 0; i < 5; ++i) names.push_back("Logged " + std::to_string(i));
    // A -wal file that is not empty shows the five entries are still in the log, so a reader must
    // take them from there to list them.
    ASSERT_GT(std::filesystem::file_size(storePath() + "-wal"), 0u);
    if (GetParam().indexRemoved) std::filesystem::remove(storePath() + "-shm");
  }
  // As root, the folder and every file in it go to the other user, and the home is opened for
  // passing through, so the reader owns a folder it still cannot write.
  if (reader.isOther) {
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      ASSERT_EQ(::chown(e.path().c_str(), testing::kOtherUid, testing::kOtherGid), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), testing::kOtherUid, testing::kOtherGid), 0);
  }
  // 0500 lets the owner list and enter the folder but not create, remove or rename files in it.
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  std::string temporary = home.file("tmp");
  // A fresh, world-writable folder with the sticky bit serves as TMPDIR, set again with chmod
  // because the umask may clear bits at mkdir; it shows whether the command left a copy of the
  // store behind.
  ASSERT_EQ(::mkdir(temporary.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
  env.set("TMPDIR", temporary);
  // Name and size of each file, sorted, so any file made, removed or resized in the folder changes
  // the listing.
  auto listing = [&] {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      files.push_back(e.path().filename().string() + " " +
                      std::to_string(std::filesystem::file_size(e.path())));
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  std::vector<std::string> before = listing();
  auto asReader = [&] {
    if (reader.isOther) testing::becomeAnotherUser();
  };

  ProcessResult books = runProcess({QUILLMERE_COMMAND, "books"}, asReader);
  EXPECT_EQ(books.exitCode, 0) << books.err;
  EXPECT_EQ(books.out, "from Schedule+\n");
  ProcessResult json =
      runProcess({QUILLMERE_COMMAND, "entries", "from Schedule+", "--json"}, asReader);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::string expected = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Built with entryJson, so the expected text follows the command's own JSON form: the ten
    // Closed entries, then, for a killed writer, the five Logged ones.
    expected += (i == 0 ? "\n  " : ",\n  ") + quillmere::entryJson({0, names[i], {}});
  }
  EXPECT_EQ(json.out, expected + "\n]\n");
  ProcessResult cards = runProcess({QUILLMERE_COMMAND, "vcard", "from Schedule+"}, asReader);
  EXPECT_EQ(cards.exitCode, 0) << cards.err;
  std::size_t count = 0;
  for (std::size_t at = cards.out.find("BEGIN:VCARD"); at != std::string::npos;
       at = cards.out.find("BEGIN:VCARD", at + 1)) {
    ++count;
  }
  // One BEGIN:VCARD per entry shows that the logged entries reach the cards as well.
  EXPECT_EQ(count, names.size());

  // Reading left every file in the folder as it was, including the -wal and -shm of a killed
  // writer.
  EXPECT_EQ(listing(), before);
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "a copy was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ReadOnlyFolderTest,
    ::testing::Values(
        ReadOnlyFolderCase{.name = "ClosedCleanly", .killedWriter = false, .indexRemoved = false},
        ReadOnlyFolderCase{
            .name = "LeftByAKilledWriter", .killedWriter = true, .indexRemoved = false},
        ReadOnlyFolderCase{.name = "LeftByAKilledWriterWithoutItsIndex",
                           .killedWriter = true,
                           .indexRemoved = true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuillmereCommandTest, AValueOfSeveralLinesStandsIndentedInTheTable) {
  fill({{0,
         "Kim ",
         {{"City", 1, "Oslo"},
          {"Address", 1, "K\xC3\xB6nigsallee 5\nHinterhaus\n\nRear"},
          {"Comments", 1, "one\n"}}},
        {0, " ", {{"Organization", 1, "Acme"}}}});
  ProcessResult r = quillmere({"entries", "from Schedule+"});
  EXPECT_EQ(r.exitCode, 0);
  // The column is as wide as "Comments" plus two spaces, 10, so the lines that follow are indented
  // by 12. The blank line and the trailing line end each give an indented empty line, and entries
  // are parted by an empty line. The blank-named entry is headed by its organization, and "Kim "
  // keeps its trailing space.
  EXPECT_EQ(r.out,
            "Kim \n"
            "  City      Oslo\n"
            "  Address   K\xC3\xB6nigsallee 5\n"
            "            Hinterhaus\n"
            "            \n"
            "            Rear\n"
            "  Comments  one\n"
            "            \n"
            "\n"
            "Acme\n"
            "  Organization  Acme\n");
}

TEST_F(QuillmereCommandTest, ProblemsOfTheNewerCommands) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  std::string tryHelp = "\nTry 'quillmere --help'.\n";
  std::string file = home.write("a-file", "x");
  std::vector<Case> cases = {
      {.args = {"dedupe", "from Schedule+"},
       .status = 1,
       .message = "quillmere: The address book store " + storePath() +
                  " does not exist (nothing has been converted into it yet)\n"},
      {.args = {"delete", "from Schedule+", "--yes"},
       .status = 1,
       .message = "quillmere: The address book store " + storePath() +
                  " does not exist (nothing has been converted into it yet)\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = quillmere(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.message);
  }
  // Failing dedupe and delete must not create the store file.
  EXPECT_FALSE(std::filesystem::exists(storePath())) << "a tidying command made a store";

  fill({contact("Ann", "Smith")});
  cases = {
      {.args = {"vcard", "from Schedule+", "--version", "2.1"},
       .status = 2,
       .message = "quillmere: vCard version '2.1' is not known; use 3.0 or 4.0" + tryHelp},
      {.args = {"vcard", "from Schedule+", "--version"},
       .status = 2,
       .message = "quillmere: wrong arguments for 'vcard'" + tryHelp},
      {.args = {"vcard", "from Schedule+", "--dir", "a", "--dir", "b"},
       .status = 2,
       .message = "quillmere: wrong arguments for 'vcard'" + tryHelp},
      {.args = {"vcard", "from Schedule+", "--dir", ""},
       .status = 2,
       .message = "quillmere: wrong arguments for 'vcard'" + tryHelp},
      {.args = {"vcard", "from Schedule+", "--json"},
       .status = 2,
       .message = "quillmere: wrong arguments for 'vcard'" + tryHelp},
      {.args = {"vcard", "from Schedule+", "--dir", file},
       .status = 1,
       .message = "quillmere: Cannot open the folder " + file + ": Not a directory\n"},
      {.args = {"vcard", "Nope", "--dir", home.file("cards")},
       .status = 1,
       .message = "quillmere: there is no address book named \"Nope\"\n"},
      {.args = {"dedupe"},
       .status = 2,
       .message = "quillmere: wrong arguments for 'dedupe'" + tryHelp},
      {.args = {"dedupe", "from Schedule+", "--yes"},
       .status = 2,
       .message = "quillmere: wrong arguments for 'dedupe'" + tryHelp},
      {.args = {"dedupe", "Nope"},
       .status = 1,
       .message = "quillmere: there is no address book named \"Nope\"\n"},
      {.args = {"delete"},
       .status = 2,
       .message = "quillmere: wrong arguments for 'delete'" + tryHelp},
      {.args = {"delete", "from Schedule+", "--force"},
       .status = 2,
       .message = "quillmere: wrong arguments for 'delete'" + tryHelp},
      {.args = {"delete", "Nope", "--yes"},
       .status = 1,
       .message = "quillmere: there is no address book named \"Nope\"\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = quillmere(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  // No failing case made the cards folder, not even the one that failed on a missing book.
  EXPECT_FALSE(std::filesystem::exists(home.file("cards")));
  EXPECT_EQ(entriesOf("from Schedule+").size(), 1u);
}

TEST_F(QuillmereCommandTest, DeleteRemovesABookOnlyWhenToldYes) {
  fill({contact("Ann", "Smith"), contact("Bob", "Jones")});
  {
    auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readWrite);
    std::int64_t other = *store->findBook(*store->findAccount(testing::currentLogin()), "Other");
    // An entry with one field in "Other" shows that delete takes only the named book's entries and
    // fields.
    store->addField(store->addEntry(other, "Keep me"), "City", 1, "Oslo");
  }
  ProcessResult r = quillmere({"delete", "from Schedule+"});
  // Without --yes a book with entries is kept, and the message gives how many entries it holds.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "quillmere: the address book \"from Schedule+\" holds 2 entries; nothing was removed "
            "(add --yes to remove it and all its entries)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(entriesOf("from Schedule+").size(), 2u);

  r = quillmere({"delete", "from Schedule+", "--yes"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Removed the address book \"from Schedule+\" and its 2 entries.\n");
  EXPECT_EQ(quillmere({"books"}).out, "Other\n");
  EXPECT_EQ(entriesOf("Other").size(), 1u);
  EXPECT_EQ(entriesOf("Other")[0].fields.size(), 1u);
  EXPECT_EQ(testing::integrityOf(storePath()), "ok");
  // Nothing of the book is left in the store.
  auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readOnly);
  testing::StoreConnection db(storePath());
  // The counts cover every book: one entry and one field, both "Keep me", so nothing of the
  // deleted book is left in either table.
  for (const char* sql : {"SELECT count(*) FROM entries", "SELECT count(*) FROM fields"}) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db.get(), sql, -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1) << sql;
    sqlite3_finalize(s);
  }
  // A book of the same name can be made again, and says it holds nothing.
  store.reset();
  {
    auto writer = quillmere::Store::open(storePath(), quillmere::Store::Mode::readWrite);
    writer->addBook(*writer->findAccount(testing::currentLogin()), "from Schedule+");
  }
  r = quillmere({"delete", "from Schedule+"});
  // Without --yes even an empty book is kept, and the message states a count of 0.
  EXPECT_EQ(r.err,
            "quillmere: the address book \"from Schedule+\" holds 0 entries; nothing was removed "
            "(add --yes to remove it and all its entries)\n");
}

TEST_F(QuillmereCommandTest, RegisterAndUnregister) {
  // Starts without a registration, whatever the home held before.
  ASSERT_TRUE(quillmere::unregisterComponent().ok());
  ProcessResult r = quillmere({"register"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string file = home.file("automation/classes/CorvantisGroupWareSession.class");
  std::string text = testing::readFile(file);
  // The registration text is expected to hold the library's full path with links resolved.
  std::string library = std::filesystem::canonical(QUILLMERE_COMPONENT).string();
  EXPECT_EQ(text, quillmere::registrationText(library));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The class file may be read by all but written only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  automation::CLSID clsid;
  // After registering, the automation layer's ProgID lookup finds the class, and its CLSID must
  // equal kSessionClsid.
  EXPECT_EQ(automation::CLSIDFromProgID(u"CorvantisGroupWareSession", &clsid), automation::S_OK);
  EXPECT_EQ(automation::formatGuid(clsid), quillmere::kSessionClsid);

  r = quillmere({"unregister"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(automation::CLSIDFromProgID(u"CorvantisGroupWareSession", &clsid),
            automation::CO_E_CLASSSTRING);
  // A second unregister also succeeds and says that there was nothing to remove.
  r = quillmere({"unregister"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "There was no registration at " + file + "\n");
}

TEST_F(QuillmereCommandTest, ALibraryOthersMayWriteIsNotRegistered) {
  std::string copy = home.file("libquillmere-component.so");
  std::filesystem::copy_file(QUILLMERE_COMPONENT, copy);
  ::chmod(copy.c_str(), 0777);
  automation::Status registered = quillmere::registerComponent(copy);
  ASSERT_FALSE(registered.ok()) << "registered";
  EXPECT_NE(registered.error().text().find("may be changed by other users"), std::string::npos);
  // A relative library path is refused as well; only the failure is checked.
  EXPECT_FALSE(quillmere::registerComponent("relative/lib.so").ok());
}

}  // namespace
}  // namespace cardwharf
