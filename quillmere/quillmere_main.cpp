// quillmere: registers the Quillmere address book component for the current
// user, shows and exports what is in the user's address book store, and
// pushes a book to a CardDAV server.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "automation/files.h"
#include "quillmere/card_folder.h"
#include "quillmere/dedupe.h"
#include "quillmere/export_formats.h"
#include "quillmere/identity.h"
#include "quillmere/push_command.h"
#include "quillmere/registration.h"
#include "quillmere/store.h"
#include "quillmere/visible_text.h"

namespace {

using cardwharf::automation::Result;
using cardwharf::automation::Status;
using cardwharf::quillmere::Store;
using cardwharf::quillmere::StoreError;
using cardwharf::quillmere::VcardVersion;

constexpr const char* kHelp =
    R"(Usage: quillmere COMMAND [ARGUMENTS]

Registers the Quillmere address book component for the current user; shows,
exports and tidies the address books in the user's store,
$XDG_DATA_HOME/quillmere/store.sqlite3 (by default
~/.local/share/quillmere/store.sqlite3); and pushes them to the address books
of a CardDAV server.

Commands:
  register            Registers the component ("CorvantisGroupWareSession") for
                      the current user, in $XDG_DATA_HOME/automation/classes.
                      The component library is the one installed beside this
                      command, or the one of its build tree.
  unregister          Removes that registration.
  books               Prints the names of the user's address books, one a line.
  entries BOOK        Prints the entries of the address book BOOK as a table,
                      each under its name (one without a name under the name
                      its card shows); the further lines of a value of
                      several lines stand indented under its first.
  entries BOOK --json Prints them as a JSON array, one object per entry in the
                      order they were made:
                        {"name": "...", "fields": [{"name": "...", "kind": 1,
                        "value": "..."}, ...]}
  vcard BOOK          Writes the address book BOOK as vCard 4.0 (RFC 6350),
                      one card per entry, on standard output. Every card
                      has the entry's UID (urn:uuid:..., the same at every
                      export), PRODID, REV (when the entry last changed) and
                      FN: the entry's name, else its organisation, else its
                      first phone number, else "Unnamed contact". A line
                      break in a value is written as \n; other control
                      characters have no place in a card and are left out,
                      and standard error says how many, from which cards.
    --version 3.0     Writes vCard 3.0 (RFC 2426) instead, for address
                      books that read nothing newer. --version 4.0 is the
                      default.
    --dir FOLDER      Writes one file UID.vcf a card into FOLDER (made when
                      missing), the layout khard and vdirsyncer read. Each
                      file is written whole and then renamed into place;
                      running it again rewrites the same files. Files of
                      other names are left alone, so the card of an entry
                      removed since an earlier run stays until you remove
                      it.
  dedupe BOOK         Removes every entry of BOOK that repeats an earlier
                      one: the same name, and the same fields in the same
                      order, or only the first of them (as an entry cut off
                      by an interrupted conversion has). Of entries that
                      repeat each other the most complete stays (the
                      earliest of equals). All go in one step: a crash
                      leaves the book as it was or without every repeat.
                      Prints how many entries it removed and kept. Run it
                      when no conversion is writing into BOOK.
    --dry-run         Only prints what it would remove.
  delete BOOK --yes   Removes the address book BOOK and every entry in it.
                      Without --yes it removes nothing and says how many
                      entries BOOK holds.
  push BOOK URL       Puts every entry of BOOK as its own card, UID.vcf,
                      into the address book at URL on a CardDAV server
                      (Nextcloud, Radicale, Baikal, SOGo and others). URL
                      is the address book itself, or the server's root
                      (https://cloud.example.org/): then the address book
                      whose name is BOOK (or --to NAME) is found there.
                      A card is only made where there is none
                      (If-None-Match: *). The store remembers each card the
                      server confirmed, with its ETag: pushing again sends
                      only what is new or changed here, and a push that
                      was cut off completes without a duplicate. A card
                      changed on the server is a conflict, left as it is
                      and reported; one deleted there is not sent again.
                      On a terminal it shows "pushed N of M"; at the end
                      it prints how many cards it sent, found already
                      there, left as conflicts and could not push.
    --to NAME         The name of the address book to find from the root.
    --create          Makes that address book when there is none (at URL
                      itself when URL names nothing yet).
    --overwrite       Replaces conflicting cards with this book's, and
                      sends again the ones deleted on the server.
    --user NAME       Logs in as NAME. The password comes from
                      --password-file FILE (only its owner may read it)
                      when given, else from the environment variable
                      QUILLMERE_PASSWORD, else it is asked for on the
                      terminal, unseen. It is
                      never taken from the command line, never shown and
                      never stored.
    --ca-file FILE    Trusts the certificates in FILE (PEM) too, besides
                      the system's authorities, for a server with a
                      certificate of its own.
    --version 3.0     Sends vCard 3.0; by default the cards are vCard 4.0,
                      or 3.0 for an address book that takes only that.
                      Plain http: is refused except to 127.0.0.1, ::1 and
                      localhost. Each request waits 30 seconds for its
                      answer; one that gets none, or a 5xx answer, is
                      tried three more times, after 1, 2 and 4 seconds.
                      Examples:
                        quillmere push "from Schedule+" \
                          https://cloud.example.org/ --user ann --create
                        quillmere push "from Schedule+" \
                          https://cloud.example.org/remote.php/dav/addressbooks/users/ann/contacts/ \
                          --user ann
                        quillmere push "from Schedule+" \
                          https://dav.example.org:5232/ann/contacts/ --user ann \
                          --ca-file radicale.pem
  --help              Prints this text.

The table of entries and the list of books show control characters and
characters that set the direction of text as escapes (\x1b, \u202e), so that
a value cannot drive the terminal; --json keeps every value exact, with JSON
escapes for them.

Reading never blocks a program that writes the store at the same time, and
never sees a half-written change. A store in a folder that cannot be written
(a read-only medium, a backup) can still be read.

Exit status: 0 on success; 1 when the store is missing or cannot be read or
changed, the book does not exist, a card cannot be written, delete was not
given --yes, or push left some entry off the server; 2 for a command line
that is not understood.
)";

// Reports a command line that is not understood: the message, then a pointer to the help, on
// standard error; the 2 it returns becomes the exit status, as the help text promises.
int usage(const std::string& problem) {
  std::cerr << "quillmere: " << problem << "\nTry 'quillmere --help'.\n";
  return 2;
}

// Reports any other failure on standard error and gives exit status 1; callers return its result
// directly, so a failed command prints nothing more after it.
int failure(const std::string& message) {
  std::cerr << "quillmere: " << message << "\n";
  return 1;
}

// Text for the terminal: control and direction-setting characters, which
// could drive it, as escapes.
std::string printable(const std::string& text) {
  // Used for every name and value that goes to the terminal (table, book list, messages), but
  // never for the JSON or vCard output, which must keep each value exact.
  return cardwharf::quillmere::visibleText(text);
}

// The control characters left out of one card.
struct LeftOut {
  std::size_t card;  // counted from 1, in the order written
  std::size_t count;
  std::string name;  // the entry's
};

// Tells on standard error which cards lost control characters, and how many.
void reportLeftOut(const std::vector<LeftOut>& cards) {
  // Runs after the cards are written, so the report follows the output rather than interrupting
  // it; the plural is chosen per card, e.g. count 1 gives "1 control character", count 3 "3
  // control characters".
  for (const LeftOut& c : cards) {
    std::cerr << "quillmere: left out " << c.count << " control character"
              << (c.count == 1 ? "" : "s") << " from card " << c.card << " (\"" << printable(c.name)
              << "\"), which vCard has no place for\n";
  }
}

// `value` for the table: its further lines indented by `indent`.
std::string tableValue(const std::string& value, const std::string& indent) {
  // Splits on '\n' only; each piece is escaped separately, so the line breaks themselves survive
  // while other control characters become escapes. Example: value "a\nb" with a four-space indent
  // gives "a", a newline, four spaces, then "b".
  std::string out;
  std::size_t start = 0;
  // `start` moves past each newline found; after the loop it points at the last line, which may be
  // empty when the value ends in '\n'.
  for (std::size_t end; (end = value.find('\n', start)) != std::string::npos; start = end + 1) {
    out += printable(value.substr(start, end - start)) + "\n" + indent;
  }
  return out + printable(value.substr(start));
}

// What heads an entry in the table: its name as it is stored, or for an
// entry whose name is blank, the name its card shows.
std::string tableHeading(const cardwharf::quillmere::StoredEntry& entry) {
  // Blank means empty or made only of spaces and tabs; other whitespace, such as a newline, counts
  // as a name and is shown (escaped) as it is.
  bool blank = entry.name.find_first_not_of(" \t") == std::string::npos;
  return blank ? cardwharf::quillmere::displayName(entry) : entry.name;
}

int noSuchBook(const std::string& book) {
  // Shared by every command that takes BOOK, so all of them fail with the same message and exit
  // status 1.
  return failure("there is no address book named \"" + book + "\"");
}

// Text of `count` things: "1 entry", "2 entries".
std::string counted(std::int64_t count, const char* one, const char* many) {
  // Only exactly 1 takes the singular: 0 gives "0 entries", 2 gives "2 entries".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Prints one book in one of three forms chosen by `format`: "json", "vcard", or anything else for
// the table. The store is opened read-only, so this never changes it.
int showBook(const std::string& book, const std::string& format,
             VcardVersion version = VcardVersion::v4) {
  std::unique_ptr<Store> store = Store::open(Store::defaultPath(), Store::Mode::readOnly);
  // The book is looked up among the current user's books; a name that is not there ends the
  // command with status 1 before anything is printed.
  std::optional<std::int64_t> id = cardwharf::quillmere::findUserBook(*store, book);
  if (!id) return noSuchBook(book);

  // `first` decides the separators: it stays true until the first entry is printed, which also
  // tells the JSON closing whether the array is empty.
  bool first = true;
  std::size_t cards = 0;
  std::vector<LeftOut> leftOut;
  // The opening bracket is printed before any entry so that a book with no entries still gives a
  // valid empty array.
  if (format == "json") std::cout << "[";
  store->forEachEntry(*id, [&](const cardwharf::quillmere::StoredEntry& entry) {
    if (format == "json") {
      std::cout << (first ? "\n  " : ",\n  ") << cardwharf::quillmere::entryJson(entry);
    } else if (format == "vcard") {
      // `dropped` is set by entryVcard to the number of control characters it left out of this
      // card; only cards with a nonzero count are recorded for the report.
      std::size_t dropped = 0;
      std::cout << cardwharf::quillmere::entryVcard(entry, version, &dropped);
      // Cards are counted from 1 in the order written, so the report can name card 1, 2, and so
      // on.
      ++cards;
      if (dropped > 0) leftOut.push_back({cards, dropped, entry.name});
    } else {
      // The column width is the widest field name as the terminal will show it (after escaping),
      // so values line up even when a name holds escapes or wide characters.
      std::size_t column = 0;
      for (const auto& f : entry.fields)
        column = std::max(column, cardwharf::quillmere::visibleWidth(printable(f.name)));
      // The indent for further lines of a value is the two-space margin, the column and two spaces
      // of gap. Example: field names "TEL" and "EMAIL" give column 5 and a nine-space indent.
      std::string indent(column + 4, ' ');
      std::cout << (first ? "" : "\n") << printable(tableHeading(entry)) << "\n";
      for (const auto& f : entry.fields) {
        std::string name = printable(f.name);
        // Pads each name to the column plus two spaces: "TEL" in a column of 5 gets 5 - 3 + 2 = 4
        // spaces, so its value starts at 2 + 3 + 4 = 9, matching the indent.
        std::cout << "  " << name
                  << std::string(column - cardwharf::quillmere::visibleWidth(name) + 2, ' ')
                  << tableValue(f.value, indent) << "\n";
      }
    }
    first = false;
  });
  // An empty book closes as "[]" on the same line; otherwise the closing bracket goes on its own
  // line after the last object.
  if (format == "json") std::cout << (first ? "]\n" : "\n]\n");
  // Flushing before the check makes any write error show up in the stream state, and puts all of
  // standard output before the control-character report on standard error.
  std::cout.flush();
  reportLeftOut(leftOut);
  // Status 0 only when every write to standard output succeeded; a failed stream, for example a
  // full disk, turns into status 1.
  return std::cout ? 0 : failure("cannot write the output");
}

// quillmere vcard BOOK --dir FOLDER: one file a card.
int writeCardFolder(const std::string& book, const std::string& folder, VcardVersion version) {
  // Reads the book like showBook, but writes the cards into a folder instead of standard output;
  // the store stays read-only.
  std::unique_ptr<Store> store = Store::open(Store::defaultPath(), Store::Mode::readOnly);
  std::optional<std::int64_t> id = cardwharf::quillmere::findUserBook(*store, book);
  if (!id) return noSuchBook(book);
  // The folder is opened (made when missing) only after the book is known to exist, so a wrong
  // book name leaves no new folder behind.
  Result<cardwharf::quillmere::CardFolder> cards = cardwharf::quillmere::CardFolder::open(folder);
  if (!cards) return failure(cards.error().text());
  std::size_t written = 0;
  std::vector<LeftOut> leftOut;
  Status done;  // the first card that cannot be written ends the writing
  // The callback cannot stop the walk over the entries, so after the first failed write it returns
  // at once for every later entry, and `done` keeps that first error.
  store->forEachEntry(*id, [&](const cardwharf::quillmere::StoredEntry& entry) {
    if (!done) return;
    std::size_t dropped = 0;
    // Each card goes to the file named by the entry's UID; the card is built before the write, so
    // `dropped` is known only once it is made.
    done = cards->write(entry.uid, cardwharf::quillmere::entryVcard(entry, version, &dropped));
    if (!done) return;
    // `written` counts only cards that reached the folder, so the card numbers in the report match
    // the files actually written.
    ++written;
    if (dropped > 0) leftOut.push_back({written, dropped, entry.name});
  });
  // finish runs only when every card was written; a failed write or a failed finish ends the
  // command with its error and status 1, and no count is printed.
  if (done) done = cards->finish();
  if (!done) return failure(done.error().text());
  std::cout << "Wrote " << counted(static_cast<std::int64_t>(written), "card", "cards") << " into "
            << printable(folder) << "\n";
  reportLeftOut(leftOut);
  return 0;
}

// quillmere dedupe BOOK [--dry-run].
int dedupeBook(const std::string& book, bool dryRun) {
  // A dry run opens the store read-only, so it cannot remove anything even by mistake; only a real
  // run asks for update access.
  std::unique_ptr<Store> store =
      Store::open(Store::defaultPath(), dryRun ? Store::Mode::readOnly : Store::Mode::update);
  std::optional<std::int64_t> id = cardwharf::quillmere::findUserBook(*store, book);
  if (!id) return noSuchBook(book);
  // dedupeBook both finds the repeats and, unless `dryRun` is set, removes them; the outcome lists
  // each removed entry and how many were kept.
  cardwharf::quillmere::DedupeOutcome outcome =
      cardwharf::quillmere::dedupeBook(*store, *id, dryRun);
  auto removed = static_cast<std::int64_t>(outcome.removed.size());
  if (dryRun) {
    for (const cardwharf::quillmere::Repeat& r : outcome.removed) {
      // For each repeat, names the entry that stays: when both have the same number of fields they
      // are equal, otherwise the kept one has more, so the repeat was a cut-off copy.
      std::cout << "Would remove entry " << r.position << " \"" << printable(r.name) << "\" ("
                << counted(static_cast<std::int64_t>(r.fields), "field", "fields") << "): entry "
                << r.keptPosition << " has "
                << (r.fields == r.keptFields ? "the same" : "all of them and more") << "\n";
    }
    std::cout << "Would remove " << counted(removed, "entry", "entries") << " and keep "
              << outcome.kept << ".\n";
  } else {
    std::cout << "Removed " << counted(removed, "entry", "entries")
              << " that repeated others; kept " << outcome.kept << ".\n";
  }
  return 0;
}

// quillmere delete BOOK [--yes].
int deleteBook(const std::string& book, bool confirmed) {
  // Without --yes the store is opened read-only: the unconfirmed run only counts entries and
  // cannot remove the book.
  std::unique_ptr<Store> store =
      Store::open(Store::defaultPath(), confirmed ? Store::Mode::update : Store::Mode::readOnly);
  std::optional<std::int64_t> id = cardwharf::quillmere::findUserBook(*store, book);
  if (!id) return noSuchBook(book);
  // The unconfirmed run counts as a failure (status 1) so that a script which forgot --yes does
  // not take it for success.
  if (!confirmed) {
    return failure("the address book \"" + printable(book) + "\" holds " +
                   counted(store->countEntries(*id), "entry", "entries") +
                   "; nothing was removed (add --yes to remove it and all its entries)");
  }
  // removeBook gives the number of entries removed with the book, which the message reports.
  std::int64_t entries = store->removeBook(*id);
  std::cout << "Removed the address book \"" << printable(book) << "\" and its "
            << counted(entries, "entry", "entries") << ".\n";
  return 0;
}

// Reads the options of `vcard` after BOOK; false for any it does not know.
bool vcardOptions(const std::vector<std::string>& args, VcardVersion* version,
                  std::optional<std::string>* folder, std::string* problem) {
  // args holds the command, BOOK, then options in pairs from index 2; each option may appear once,
  // and a second --version or --dir falls to the final branch and is refused.
  bool versionGiven = false;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    // An option at the end without its value makes the whole command line not understood.
    if (i + 1 >= args.size()) return false;
    const std::string& value = args[i + 1];
    if (args[i] == "--version" && !versionGiven) {
      versionGiven = true;
      if (value == "3.0") {
        *version = VcardVersion::v3;
      } else if (value == "4.0") {
        *version = VcardVersion::v4;
      } else {
        *problem = "vCard version '" + value + "' is not known; use 3.0 or 4.0";
        // Only an unknown version sets `problem`; every other refusal leaves it empty, so the
        // caller reports "wrong arguments for 'vcard'".
        return false;
      }
    } else if (args[i] == "--dir" && !*folder && !value.empty()) {
      *folder = value;
    } else {
      return false;
    }
  }
  return true;
}

// Reads the command line of `push` (after the command word). Gives
// nothing, with *problem set when there is more to say, when it is not
// understood.
std::optional<cardwharf::quillmere::PushRequest> pushRequest(const std::vector<std::string>& args,
                                                             std::string* problem) {
  // Unlike vcard, push takes its options anywhere after the command word: anything not starting
  // with "--" is an operand, and exactly two operands (BOOK, URL) are required.
  cardwharf::quillmere::PushRequest request;
  std::vector<std::string> operands;
  std::set<std::string> seen;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Catches "--password", "--password=..." and any other option beginning with "--password"
    // except "--password-file", before they could be taken as unknown options or operands, with a
    // message saying where the password may come from.
    if (a.rfind("--password", 0) == 0 && a != "--password-file") {
      *problem =
          "a password is never taken from the command line, where others may see it: set "
          "QUILLMERE_PASSWORD, give --password-file FILE, or let push ask for it";
      return std::nullopt;
    }
    // A lone "-" or a word with one leading dash counts as an operand, not an option.
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      operands.push_back(a);
      continue;
    }
    // A repeated option leaves `problem` empty, so the caller reports only "wrong arguments for
    // 'push'".
    if (!seen.insert(a).second) return std::nullopt;  // an option given twice
    if (a == "--create") {
      request.create = true;
    } else if (a == "--overwrite") {
      request.overwrite = true;
    } else if (a == "--to" || a == "--user" || a == "--password-file" || a == "--ca-file" ||
               a == "--version") {
      // Options that take a value refuse a missing or empty one; the value is consumed by
      // advancing `i` so it is not read again as an operand.
      if (i + 1 >= args.size() || args[i + 1].empty()) return std::nullopt;
      const std::string& value = args[++i];
      if (a == "--to") request.to = value;
      if (a == "--user") request.user = value;
      if (a == "--password-file") request.passwordFile = value;
      if (a == "--ca-file") request.caFile = value;
      if (a == "--version") {
        if (value != "3.0" && value != "4.0") {
          *problem = "vCard version '" + value + "' is not known; use 3.0 or 4.0";
          return std::nullopt;
        }
        // A given --version replaces the request's default version with v3 or v4.
        request.version = value == "3.0" ? VcardVersion::v3 : VcardVersion::v4;
      }
    } else {
      *problem = "unknown option '" + a + "' for 'push'";
      return std::nullopt;
    }
  }
  // Too few or too many operands leave `problem` empty, like a repeated option.
  if (operands.size() != 2) return std::nullopt;
  // A password file without --user is refused, since there would be no login for the password to
  // belong to.
  if (request.passwordFile && request.user.empty()) {
    *problem = "--password-file is for the password of --user NAME";
    return std::nullopt;
  }
  request.book = operands[0];
  request.url = operands[1];
  return request;
}

// quillmere register: the component library beside this command.
int registerBesideCommand() {
  // When the path of the running command cannot be found, `library` stays empty and the same
  // message as for a missing library is given.
  Result<std::string> executable = cardwharf::automation::executablePath();
  std::optional<std::string> library;
  if (executable) library = cardwharf::quillmere::componentLibraryFor(*executable);
  if (!library) return failure("cannot find the component library beside this command");
  // The registration is reported only once registerComponent succeeded; its error text is shown as
  // it is otherwise.
  if (Status registered = cardwharf::quillmere::registerComponent(*library); !registered) {
    return failure(registered.error().text());
  }
  std::cout << "Registered " << cardwharf::quillmere::kSessionClass << " (" << *library << ") in "
            << cardwharf::quillmere::registrationFile() << "\n";
  return 0;
}

int unregister() {
  // The result says whether a registration was there: removing none is not a failure and still
  // gives status 0.
  Result<bool> removed = cardwharf::quillmere::unregisterComponent();
  if (!removed) return failure(removed.error().text());
  std::cout << (*removed ? "Removed " : "There was no registration at ")
            << cardwharf::quillmere::registrationFile() << "\n";
  return 0;
}

// quillmere books: the user's books, a line each.
int listBooks() {
  // The books belong to the account named by the login name; a user with no account gets no lines
  // and status 0, not an error.
  std::unique_ptr<Store> store = Store::open(Store::defaultPath(), Store::Mode::readOnly);
  if (std::optional<std::int64_t> account = store->findAccount(cardwharf::quillmere::loginName())) {
    for (const std::string& name : store->books(*account)) std::cout << printable(name) << "\n";
  }
  return 0;
}

// quillmere vcard BOOK [--version V] [--dir FOLDER]; nothing when the
// arguments are not those of vcard, with `problem` saying why if it can.
std::optional<int> writeCards(const std::vector<std::string>& args, std::string* problem) {
  // vCard 4.0 is the default until --version says otherwise.
  VcardVersion version = VcardVersion::v4;
  std::optional<std::string> folder;
  if (!vcardOptions(args, &version, &folder, problem)) return std::nullopt;
  // With --dir the cards go into files; without it they go to standard output through the same
  // code as `entries`.
  return folder ? writeCardFolder(args[1], *folder, version) : showBook(args[1], "vcard", version);
}

// quillmere push BOOK URL ...; nothing when the arguments are not those of
// push, with `problem` saying why if it can.
std::optional<int> push(const std::vector<std::string>& args, std::string* problem) {
  // A push command line that is not understood gives nothing, so run reports it as a usage error
  // with status 2.
  std::optional<cardwharf::quillmere::PushRequest> request = pushRequest(args, problem);
  if (!request) return std::nullopt;
  // runPush's result is the exit status of the command.
  return cardwharf::quillmere::runPush(*request);
}

// Gives the exit status of the command that `args` names; nothing when the
// arguments do not fit it, with `problem` saying why if it can.
std::optional<int> runCommand(const std::vector<std::string>& args, std::string* problem) {
  const std::string& command = args[0];
  std::size_t n = args.size();
  // `flagged` stands for every command whose only option comes right after BOOK; for entries,
  // dedupe and delete it selects --json, --dry-run or --yes.
  bool flagged = n == 3;  // BOOK followed by the command's one flag
  // The commands without arguments accept only the command word; anything more falls through to
  // the end and becomes "wrong arguments".
  if (command == "register" && n == 1) return registerBesideCommand();
  if (command == "unregister" && n == 1) return unregister();
  if (command == "books" && n == 1) return listBooks();
  // An entries, dedupe or delete with three words whose third is not its flag does not match and
  // ends as "wrong arguments"; no `problem` is set here.
  if (command == "entries" && (n == 2 || (flagged && args[2] == "--json"))) {
    return showBook(args[1], flagged ? "json" : "table");
  }
  // vcard and push check their own options, so only they can set `problem`.
  if (command == "vcard" && n >= 2) return writeCards(args, problem);
  if (command == "dedupe" && (n == 2 || (flagged && args[2] == "--dry-run"))) {
    return dedupeBook(args[1], flagged);
  }
  if (command == "delete" && (n == 2 || (flagged && args[2] == "--yes"))) {
    return deleteBook(args[1], flagged);
  }
  if (command == "push") return push(args, problem);
  // Nothing here means the command is unknown or its arguments do not fit; run tells the two
  // apart.
  return std::nullopt;
}

int run(const std::vector<std::string>& args) {
  // Running with no arguments is a usage error (status 2), not a request for help.
  if (args.empty()) return usage("no command given");
  const std::string& command = args[0];
  // Help goes to standard output with status 0, unlike usage errors, which go to standard error.
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kHelp;
    return 0;
  }
  std::string problem;
  // A status from the command wins; only when there is none is the command line reported as not
  // understood.
  if (std::optional<int> status = runCommand(args, &problem)) return *status;
  if (!problem.empty()) return usage(problem);
  // A known command word that fell through had arguments that did not fit it; any other word is
  // reported as an unknown command.
  for (const char* known :
       {"register", "unregister", "books", "entries", "vcard", "dedupe", "delete", "push"}) {
    if (command == known) return usage("wrong arguments for '" + command + "'");
  }
  return usage("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program's own name, is left out, so args[0] is the command word.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Errors from the store and from anything else a command throws end here, as a message and
  // status 1.
  try {
    return run(args);
  } catch (const StoreError& e) {
    // A store that does not exist yet gets a hint that nothing has been converted into it, rather
    // than only the store's own error text.
    if (e.reason() == StoreError::Reason::missing) {
      return failure(std::string(e.what()) + " (nothing has been converted into it yet)");
    }
    return failure(e.what());
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}
