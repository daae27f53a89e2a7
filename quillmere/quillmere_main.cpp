// quillmere: registers the Quillmere address book component for the current
// user, and shows and exports what is in the user's address book store.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "quillmere/export_formats.h"
#include "quillmere/identity.h"
#include "quillmere/registration.h"
#include "quillmere/store.h"
#include "quillmere/visible_text.h"

namespace {

using cardwharf::quillmere::Store;
using cardwharf::quillmere::StoreError;

constexpr const char* kHelp =
    R"(Usage: quillmere COMMAND [ARGUMENTS]

Registers the Quillmere address book component for the current user, and shows
and exports the address books in the user's store,
$XDG_DATA_HOME/quillmere/store.sqlite3 (by default
~/.local/share/quillmere/store.sqlite3).

Commands:
  register            Registers the component ("CorvantisGroupWareSession") for
                      the current user, in $XDG_DATA_HOME/automation/classes.
                      The component library is the one installed beside this
                      command, or the one of its build tree.
  unregister          Removes that registration.
  books               Prints the names of the user's address books, one a line.
  entries BOOK        Prints the entries of the address book BOOK as a table.
  entries BOOK --json Prints them as a JSON array, one object per entry in the
                      order they were made:
                        {"name": "...", "fields": [{"name": "...", "kind": 1,
                        "value": "..."}, ...]}
  vcard BOOK          Writes the address book BOOK as vCard 4.0 (RFC 6350),
                      one card per entry, on standard output. A line break
                      in a value is written as \n; other control characters
                      have no place in a card and are left out, and standard
                      error says how many, from which cards.
  --help              Prints this text.

The table of entries and the list of books show control characters and
characters that set the direction of text as escapes (\x1b, \u202e), so that
a value cannot drive the terminal; --json keeps every value exact, with JSON
escapes for them.

Reading never blocks a program that writes the store at the same time, and
never sees a half-written change. A store in a folder that cannot be written
(a read-only medium, a backup) can still be read.

Exit status: 0 on success; 1 when the store is missing or cannot be read, or
the book does not exist; 2 for a command line that is not understood.
)";

int usage(const std::string& problem) {
  std::cerr << "quillmere: " << problem << "\nTry 'quillmere --help'.\n";
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "quillmere: " << message << "\n";
  return 1;
}

std::string executablePath() {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// Text for the terminal: control and direction-setting characters, which
// could drive it, as escapes.
std::string printable(const std::string& text) {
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
  for (const LeftOut& c : cards) {
    std::cerr << "quillmere: left out " << c.count << " control character"
              << (c.count == 1 ? "" : "s") << " from card " << c.card << " (\"" << printable(c.name)
              << "\"), which vCard has no place for\n";
  }
}

int showBook(const std::string& book, const std::string& format) {
  std::unique_ptr<Store> store = Store::open(Store::defaultPath(), Store::Mode::readOnly);
  std::optional<std::int64_t> account = store->findAccount(cardwharf::quillmere::loginName());
  std::optional<std::int64_t> id;
  if (account) id = store->findBook(*account, book);
  if (!id) return failure("there is no address book named \"" + book + "\"");

  bool first = true;
  std::size_t cards = 0;
  std::vector<LeftOut> leftOut;
  if (format == "json") std::cout << "[";
  store->forEachEntry(*id, [&](const cardwharf::quillmere::StoredEntry& entry) {
    if (format == "json") {
      std::cout << (first ? "\n  " : ",\n  ") << cardwharf::quillmere::entryJson(entry);
    } else if (format == "vcard") {
      std::size_t dropped = 0;
      std::cout << cardwharf::quillmere::entryVcard(entry, &dropped);
      ++cards;
      if (dropped > 0) leftOut.push_back({cards, dropped, entry.name});
    } else {
      std::size_t column = 0;
      for (const auto& f : entry.fields)
        column = std::max(column, cardwharf::quillmere::visibleWidth(printable(f.name)));
      std::cout << (first ? "" : "\n") << printable(entry.name) << "\n";
      for (const auto& f : entry.fields) {
        std::string name = printable(f.name);
        std::cout << "  " << name
                  << std::string(column - cardwharf::quillmere::visibleWidth(name) + 2, ' ')
                  << printable(f.value) << "\n";
      }
    }
    first = false;
  });
  if (format == "json") std::cout << (first ? "]\n" : "\n]\n");
  std::cout.flush();
  reportLeftOut(leftOut);
  return std::cout ? 0 : failure("cannot write the output");
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (command == "register" && args.size() == 1) {
    std::optional<std::string> library =
        cardwharf::quillmere::componentLibraryFor(executablePath());
    if (!library) return failure("cannot find the component library beside this command");
    cardwharf::quillmere::registerComponent(*library);
    std::cout << "Registered " << cardwharf::quillmere::kSessionClass << " (" << *library << ") in "
              << cardwharf::quillmere::registrationFile() << "\n";
    return 0;
  }
  if (command == "unregister" && args.size() == 1) {
    bool removed = cardwharf::quillmere::unregisterComponent();
    std::cout << (removed ? "Removed " : "There was no registration at ")
              << cardwharf::quillmere::registrationFile() << "\n";
    return 0;
  }
  if (command == "books" && args.size() == 1) {
    std::unique_ptr<Store> store = Store::open(Store::defaultPath(), Store::Mode::readOnly);
    if (std::optional<std::int64_t> account =
            store->findAccount(cardwharf::quillmere::loginName())) {
      for (const std::string& name : store->books(*account)) std::cout << printable(name) << "\n";
    }
    return 0;
  }
  if (command == "entries" && (args.size() == 2 || (args.size() == 3 && args[2] == "--json"))) {
    return showBook(args[1], args.size() == 3 ? "json" : "table");
  }
  if (command == "vcard" && args.size() == 2) return showBook(args[1], "vcard");
  if (command == "register" || command == "unregister" || command == "books" ||
      command == "entries" || command == "vcard") {
    return usage("wrong arguments for '" + command + "'");
  }
  return usage("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return run(args);
  } catch (const StoreError& e) {
    if (e.reason() == StoreError::Reason::missing) {
      return failure(std::string(e.what()) + " (nothing has been converted into it yet)");
    }
    return failure(e.what());
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}
