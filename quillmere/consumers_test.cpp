// The cards of a converted book in the address books that people use: a
// Radicale CardDAV server, khard, and python3-vobject's parser.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <set>

#include "quillmere/testing/conversion.h"
#include "quillmere/testing/quillmere_home.h"
#include "quillmere/testing/radicale_server.h"
#include "testing/run_process.h"

namespace cardwharf {
namespace {

using testing::ProcessResult;
using testing::runProcess;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kBook = "from Schedule+";

// Each test builds on one book, so the contact count and the JSON listing taken in SetUp hold for
// every test below.
class ConsumersTest : public testing::QuillmereHome {
 protected:
  // Fills the book from two exports, the sample and a generated one of 40 contacts, and then adds
  // two hand-made entries. Only after that does it take the JSON listing and the entry count, so
  // both include the hand-made entries. Each conversion must report no messages at all.
  void SetUp() override {
    std::string sample = home.file("sample.csv");
    std::filesystem::copy_file(testing::sampleExport(), sample);
    ASSERT_EQ(testing::convertExport(sample), std::vector<std::string>{});
    std::string made = home.file("made.csv");
    testing::writeTestExport(made, 40);
    ASSERT_EQ(testing::convertExport(made), std::vector<std::string>{});
    addAwkwardEntries();
    // The JSON listing is kept in a file because the checker scripts are given it by path, next to
    // the cards they check.
    ProcessResult json = quillmere({"entries", kBook, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    entriesFile = home.write("entries.json", json.out);
    // Every expected count below is this number, which includes the two entries added by
    // addAwkwardEntries.
    contacts = entriesOf(kBook).size();
  }

  // Entries with values of several lines and every character a card
  // escapes, whatever the conversion of the day makes of line breaks.
  void addAwkwardEntries() {
    auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readWrite);
    // Both lookups are dereferenced unchecked, so SetUp's conversions must already have made the
    // current login's account and this book.
    std::int64_t book = *store->findBook(*store->findAccount(testing::currentLogin()), kBook);
    std::int64_t entry = store->addEntry(book, "Multi Line");
    // The values are stored byte for byte. The Comments value has an empty line, a backslash, a
    // semicolon, a trailing line break and a 70-character run, which is long enough that its card
    // line passes 75 octets and must be folded.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"First Name", "Multi"},
             {"Last Name", "Line"},
             {"Address", "K\xC3\xB6nigsallee 5\nHinterhaus, 3. OG"},
             {"City", "D\xC3\xBCsseldorf"},
             {"Comments", "Year end: April.\nSend the ledgers by the 10th;\n\n" +
                              std::string(70, 'x') + "\\ \xE4\xBD\xA0\xE5\xA5\xBD\n"}}) {
      store->addField(entry, name, 1, value);
    }
    // An entry whose name is a single line break, with one two-line field, must still be written
    // as a card and read back.
    store->addField(store->addEntry(book, "\n"), "Title", 1, "Nobody\nat all");
  }

  // Runs the built quillmere command with these arguments and gives its exit code, output and
  // error text.
  ProcessResult quillmere(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLMERE_COMMAND);
    return runProcess(args);
  }

  // Writes the book in `version` as one stream and as a folder; gives the
  // stream's file and the folder.
  std::pair<std::string, std::string> cards(const std::string& version) {
    // The book is written twice, once to standard output and once with --dir as one file a card,
    // so the checks can compare both forms.
    ProcessResult stream = quillmere({"vcard", kBook, "--version", version});
    EXPECT_EQ(stream.exitCode, 0) << stream.err;
    std::string folder = home.file("cards-" + version);
    ProcessResult dir = quillmere({"vcard", kBook, "--version", version, "--dir", folder});
    EXPECT_EQ(dir.exitCode, 0) << dir.err;
    return {home.write("cards-" + version + ".vcf", stream.out), folder};
  }

  static std::string script(const char* name) {
    // The helper scripts are read from the source tree's testing folder.
    return std::string(QUILLMERE_SOURCE_DIR) + "/testing/" + name;
  }

  std::string entriesFile;
  std::size_t contacts = 0;
};

// Each card is uploaded on its own to a fresh Radicale server, for both vCard versions; the
// checker gets the server's port, the JSON listing, both forms of the cards and the version.
TEST_F(ConsumersTest, RadicaleAcceptsEveryCardPutOnItsOwn) {
  if (!testing::RadicaleServer::installed()) GTEST_SKIP() << "radicale is not installed";
  testing::RadicaleServer server(home.file("radicale"), home.file("radicale.log"));
  for (const char* version : {"4.0", "3.0"}) {
    auto [stream, folder] = cards(version);
    ProcessResult check =
        runProcess({kPython, script("carddav_check.py"), std::to_string(server.port()), entriesFile,
                    stream, folder, version});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    // The trailing line break keeps a partial match out: with 42 contacts, "refused 03" would not
    // match "refused 0\n".
    EXPECT_NE(check.out.find("accepted " + std::to_string(contacts) + " refused 0\n"),
              std::string::npos)
        << check.out;
    std::cout << "Radicale, vCard " << version
              << ", one PUT a card: " << check.out.substr(0, check.out.find('\n')) << " of "
              << contacts << "\n";
  }
}

TEST_F(ConsumersTest, KhardListsEveryCardOfAFolder) {
  if (::access("/usr/bin/khard", X_OK) != 0) GTEST_SKIP() << "khard is not installed";
  for (const char* version : {"4.0", "3.0"}) {
    auto [stream, folder] = cards(version);
    // The config makes the folder one address book named cards, lists each card's formatted name
    // with its UID, and turns off skip_unparsable, so a card that khard cannot parse is not passed
    // over silently.
    std::string config = home.write("khard-" + std::string(version) + ".conf",
                                    "[addressbooks]\n[[cards]]\npath = " + folder +
                                        "\n\n[general]\ndefault_action = list\n\n"
                                        "[contact table]\ndisplay = formatted_name\n"
                                        "sort = formatted_name\nshow_uids = yes\n\n"
                                        "[vcard]\nskip_unparsable = no\n");
    ProcessResult list = runProcess({"/usr/bin/khard", "-c", config, "list", "--parsable"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.err, "") << version;
    // One line a card: its UID, its name, the address book.
    std::set<std::string> listed;
    std::size_t lines = 0;
    // A matching line is urn:uuid:, a 36-character lower-case UUID, a tab, the name, a tab and the
    // book name cards. Lines that do not match are still counted but add no UID.
    static const std::regex kLine(R"(^urn:uuid:([0-9a-f-]{36})\t([^\t]+)\tcards$)");
    std::istringstream out(list.out);
    for (std::string line; std::getline(out, line); ++lines) {
      std::smatch match;
      if (std::regex_match(line, match, kLine)) listed.insert(match[1].str());
    }
    std::set<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      // Card files are named by their entry's UUID, so each file's stem is the UID that khard
      // should list.
      written.insert(e.path().stem().string());
    }
    EXPECT_EQ(listed, written) << list.out;
    // Counting lines as well as UIDs catches a card listed twice, which the set would hide.
    EXPECT_EQ(lines, contacts) << list.out;
    std::cout << "khard, vCard " << version << ": lists " << listed.size() << " of "
              << written.size() << " cards\n";
  }
}

TEST_F(ConsumersTest, VobjectReadsBothVersionsWithTheSameValues) {
  if (runProcess({kPython, "-c", "import vobject"}).exitCode != 0) {
    GTEST_SKIP() << "python3-vobject is not installed";
  }
  for (const char* version : {"4.0", "3.0"}) {
    auto [stream, folder] = cards(version);
    // The script gets the JSON listing, the card stream and the version, and must print exactly
    // "ok".
    ProcessResult check =
        runProcess({kPython, script("check_vcard.py"), entriesFile, stream, version});
    EXPECT_EQ(check.exitCode, 0) << version << "\n" << check.out << check.err;
    EXPECT_EQ(check.out, "ok\n") << version;
    std::cout << "python3-vobject, vCard " << version << ": "
              << (check.exitCode == 0
                      ? "all " + std::to_string(contacts) + " cards hold their values"
                      : check.out)
              << "\n";
  }
}

TEST_F(ConsumersTest, EveryEntryKeepsItsUidFromExportToExport) {
  auto uids = [&] {
    std::vector<std::string> found;
    std::string text = quillmere({"vcard", kBook}).out;
    // Steps 15 characters, "\r\n" (2), "UID:" (4) and "urn:uuid:" (9), to reach the 36-character
    // UUID. The UIDs are collected in stream order.
    for (std::size_t at = 0; (at = text.find("\r\nUID:urn:uuid:", at)) != std::string::npos;
         at += 15) {
      found.push_back(text.substr(at + 15, 36));
    }
    return found;
  };
  std::vector<std::string> first = uids();
  ASSERT_EQ(first.size(), contacts);
  // If the set is as large as the list, no UID repeats.
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), contacts);
  // A second export of an unchanged book must give the same UIDs in the same order.
  EXPECT_EQ(uids(), first);
  // Another conversion into the book leaves the earlier entries' UIDs alone.
  std::string sample = home.file("sample.csv");
  // Converting the sample again appends its contacts as new entries after the existing ones.
  ASSERT_EQ(testing::convertExport(sample), std::vector<std::string>{});
  std::vector<std::string> later = uids();
  ASSERT_GT(later.size(), first.size());
  // The earlier entries come first and keep their UIDs, and the full set being distinct shows that
  // the new entries got fresh ones.
  EXPECT_EQ(std::vector<std::string>(later.begin(), later.begin() + first.size()), first);
  EXPECT_EQ(std::set<std::string>(later.begin(), later.end()).size(), later.size());
}

}  // namespace
}  // namespace cardwharf
