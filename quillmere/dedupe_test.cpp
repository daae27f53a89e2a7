/*
 * Tests dedupeBook on small sketched books and the dedupe command on converted books, including
 * runs that are killed midway. Each parameterised case builds its book in a fresh store and runs a
 * dry run and then a real one. Both reports must match the case, what stays must be the untouched
 * survivors with no orphaned fields, and a second run must remove nothing. The command tests
 * convert exports twice, or cut a conversion off and run it again, and compare the JSON listing
 * and cards with a single whole conversion. The last test kills dedupe at random moments and
 * accepts only the book as before or as after.
 */
#include "quillmere/dedupe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "automation/runtime.h"
#include "quillmere/registration.h"
#include "quillmere/testing/conversion.h"
#include "quillmere/testing/quillmere_home.h"
#include "quillmere/testing/store_check.h"
#include "testing/run_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using quillmere::Store;
using quillmere::StoredEntry;
using quillmere::StoredField;
using testing::ProcessResult;
using testing::runProcess;

// An entry of a case: its name and its fields, each named by a letter whose
// value is the letter too ("a" is the field "a" with the value "a").
struct Sketch {
  std::string name;
  std::string fields;
  // Every field of the entry gets this kind, so entries with the same letters but another kind are
  // not repeats.
  int kind = 1;
};

struct DedupeCase {
  const char* label;
  // The entries in the order they are made, so position n in the expectations is book[n - 1].
  std::vector<Sketch> book;
  // The positions removed, each with the position of the entry that stays
  // for it.
  std::vector<std::pair<std::int64_t, std::int64_t>> removed;
};

class DedupeTest : public ::testing::TestWithParam<DedupeCase> {
 protected:
  // Makes the book of the case; gives its id.
  std::int64_t fill(Store& store) {
    std::int64_t book = store.addBook(store.ensureAccount("ann"), "B");
    for (const Sketch& s : GetParam().book) {
      std::int64_t entry = store.addEntry(book, s.name);
      // One field per letter, and an empty string makes an entry with no fields at all.
      for (char c : s.fields) store.addField(entry, std::string(1, c), s.kind, std::string(1, c));
    }
    return book;
  }

  static std::vector<StoredEntry> entries(Store& store, std::int64_t book) {
    std::vector<StoredEntry> out;
    store.forEachEntry(book, [&](const StoredEntry& e) { out.push_back(e); });
    return out;
  }

  testing::TempDir dir;
};

TEST_P(DedupeTest, RemovesEveryRepeatAndKeepsTheMostComplete) {
  auto store = Store::open(dir.file("s"), Store::Mode::readWrite);
  std::int64_t book = fill(*store);
  std::vector<StoredEntry> before = entries(*store, book);

  // The dry run goes first on the same store. Had it removed anything, the real run's report would
  // no longer match the case.
  for (bool dryRun : {true, false}) {
    quillmere::DedupeOutcome outcome = quillmere::dedupeBook(*store, book, dryRun);
    std::vector<std::pair<std::int64_t, std::int64_t>> removed;
    for (const quillmere::Repeat& r : outcome.removed) {
      removed.emplace_back(r.position, r.keptPosition);
      // Positions count from 1, so position - 1 is the sketch's index.
      const Sketch& gone = GetParam().book[static_cast<std::size_t>(r.position - 1)];
      const Sketch& kept = GetParam().book[static_cast<std::size_t>(r.keptPosition - 1)];
      EXPECT_EQ(r.name, gone.name);
      EXPECT_EQ(r.fields, gone.fields.size());
      EXPECT_EQ(r.keptFields, kept.fields.size());
    }
    // The report is sorted by position, so the cases list removals in that order;
    // CutOffThenConvertedAgain lists {2, 4} before {3, 1}.
    EXPECT_EQ(removed, GetParam().removed) << (dryRun ? "dry run" : "run");
    // For ConvertedTwice, kept is 4 entries minus 2 removed, which gives 2.
    EXPECT_EQ(outcome.kept, static_cast<std::int64_t>(before.size() - GetParam().removed.size()));
  }

  // What stays is the book without the removed entries, untouched.
  std::vector<StoredEntry> wanted;
  for (std::size_t i = 0; i < before.size(); ++i) {
    bool gone = false;
    for (const auto& [position, kept] : GetParam().removed) {
      gone = gone || position == static_cast<std::int64_t>(i + 1);
    }
    if (!gone) wanted.push_back(before[i]);
  }
  std::vector<StoredEntry> after = entries(*store, book);
  ASSERT_EQ(after.size(), wanted.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Equal ids and UIDs show that the survivors are the original rows and were not rewritten.
    EXPECT_EQ(after[i].id, wanted[i].id);
    EXPECT_EQ(after[i].uid, wanted[i].uid);
    EXPECT_EQ(after[i].fields.size(), wanted[i].fields.size());
  }
  // Nothing of a removed entry is left behind.
  testing::StoreConnection db(dir.file("s"));
  sqlite3_stmt* s = nullptr;
  // Counts the fields whose entry no longer exists, which would be fields left behind by a removed
  // entry.
  sqlite3_prepare_v2(db.get(),
                     "SELECT count(*) FROM fields WHERE entry_id NOT IN (SELECT id FROM entries)",
                     -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  // A second run finds nothing more.
  EXPECT_TRUE(quillmere::dedupeBook(*store, book, false).removed.empty());
}

// In ARepeatOfARepeatGoesToTheOneThatStays, the sort by field count puts abc (position 3) first,
// then ab, then a. Both ab and a start like abc, so both go to 3 and neither goes to 2. In
// ThePrefixOfTwoGoesToTheEarlierOfThem, ab and ac tie on two fields, so the stable sort keeps ab
// first, and a goes to position 2. Because ab and ac differ, both stay.
INSTANTIATE_TEST_SUITE_P(
    Books, DedupeTest,
    ::testing::Values(
        DedupeCase{"ConvertedTwice",
                   {{"Ann", "abcd"}, {"Bob", "xy"}, {"Ann", "abcd"}, {"Bob", "xy"}},
                   {{3, 1}, {4, 2}}},
        DedupeCase{"CutOffThenConvertedAgain",
                   {{"Ann", "abcd"}, {"Bob", "x"}, {"Ann", "abcd"}, {"Bob", "xy"}},
                   {{2, 4}, {3, 1}}},
        DedupeCase{"CutOffBeforeItsFirstField", {{"Ann", ""}, {"Ann", "abcd"}}, {{1, 2}}},
        DedupeCase{"EqualOnesKeepTheEarliest",
                   {{"Ann", "ab"}, {"Ann", "ab"}, {"Ann", "ab"}},
                   {{2, 1}, {3, 1}}},
        DedupeCase{"ALaterCutOffRepeatsTheWholeOne",
                   {{"Ann", "abc"}, {"Ann", "ab"}, {"Ann", "a"}},
                   {{2, 1}, {3, 1}}},
        DedupeCase{"ThePrefixOfTwoGoesToTheEarlierOfThem",
                   {{"Ann", "a"}, {"Ann", "ab"}, {"Ann", "ac"}},
                   {{1, 2}}},
        DedupeCase{"ARepeatOfARepeatGoesToTheOneThatStays",
                   {{"Ann", "a"}, {"Ann", "ab"}, {"Ann", "abc"}},
                   {{1, 3}, {2, 3}}},
        DedupeCase{"AnotherValueStays", {{"Ann", "abcd"}, {"Ann", "abxd"}}, {}},
        DedupeCase{"AnotherOrderStays", {{"Ann", "ab"}, {"Ann", "ba"}}, {}},
        DedupeCase{"AnotherNameStays", {{"Ann", "ab"}, {"Anne", "ab"}, {"Ann ", "ab"}}, {}},
        DedupeCase{"AnotherKindStays", {{"Ann", "ab", 1}, {"Ann", "ab", 2}}, {}},
        DedupeCase{"BlankNamesAreNamesToo", {{"", "ab"}, {"", "a"}, {"", "c"}}, {{2, 1}}},
        DedupeCase{"AnEmptyBook", {}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

class DedupeCommandTest : public testing::QuillmereHome {
 protected:
  ProcessResult quillmere(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLMERE_COMMAND);
    return runProcess(args);
  }
  std::string json() { return quillmere({"entries", "from Schedule+", "--json"}).out; }
  std::string cards() { return quillmere({"vcard", "from Schedule+"}).out; }

  // The number of entries in the store, read straight and quickly; 0 while
  // there is no store.
  std::int64_t storedEntries() {
    return std::max<std::int64_t>(0,
                                  testing::numberFrom(storePath(), "SELECT count(*) FROM entries"));
  }
};

TEST_F(DedupeCommandTest, ABookConvertedTwiceIsAsAfterTheFirstConversion) {
  std::string exportPath = home.file("contacts.csv");
  std::filesystem::copy_file(testing::sampleExport(), exportPath);
  ASSERT_EQ(testing::convertExport(exportPath), std::vector<std::string>{});
  std::string once = json();
  std::string onceCards = cards();
  ASSERT_EQ(testing::convertExport(exportPath), std::vector<std::string>{});
  // After two conversions the book holds every contact twice, so half its size is the contact
  // count.
  std::size_t contacts = entriesOf("from Schedule+").size() / 2;
  ASSERT_GT(contacts, 10u);

  ProcessResult dry = quillmere({"dedupe", "from Schedule+", "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  // The first repeat is the first entry of the second conversion, at position contacts + 1, and
  // what it repeats is entry 1.
  EXPECT_NE(dry.out.find("Would remove entry " + std::to_string(contacts + 1) +
                         " \"Anna Berglund\" (17 fields): entry 1 has the same\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("Would remove " + std::to_string(contacts) + " entries and keep " +
                         std::to_string(contacts) + ".\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(entriesOf("from Schedule+").size(), 2 * contacts) << "the dry run removed entries";

  ProcessResult r = quillmere({"dedupe", "from Schedule+"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Removed " + std::to_string(contacts) + " entries that repeated others; kept " +
                       std::to_string(contacts) + ".\n");
  // Both outputs equal those taken after the first conversion, so the first copies, with their
  // UIDs, are the ones kept.
  EXPECT_EQ(json(), once);
  EXPECT_EQ(cards(), onceCards) << "the first entries, with their UIDs, stay";
  r = quillmere({"dedupe", "from Schedule+"});
  EXPECT_EQ(r.out,
            "Removed 0 entries that repeated others; kept " + std::to_string(contacts) + ".\n");
}

TEST_F(DedupeCommandTest, AConversionCutOffAndRunAgainLeavesOneWholeEntryPerContact) {
  const int kContacts = 1500;
  std::string exportPath = home.file("contacts.csv");
  testing::writeTestExport(exportPath, kContacts);
  // The whole conversion, once, in a home of its own.
  std::string reference;
  {
    testing::TempDir other;
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", other.path());
    ASSERT_TRUE(quillmere::registerComponent(QUILLMERE_COMPONENT).ok());
    ASSERT_EQ(testing::convertExport(exportPath), std::vector<std::string>{});
    reference = json();
  }
  // A fixed seed makes the cut points repeat from run to run.
  std::mt19937 random(12);
  int partial = 0;  // rounds cut off inside an entry
  for (int round = 0; round < 3; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child converts and ends with _exit, which skips the atexit handlers and static
    // destructors copied from the test process.
    if (child == 0) {
      testing::convertExport(exportPath);
      ::_exit(0);
    }
    // Killed at a moment after a random number of contacts arrived.
    // (Every round but the first starts from the tidied book of the one
    // before.)
    std::int64_t cut = std::uniform_int_distribution<std::int64_t>(5, kContacts - 300)(random) +
                       (round > 0 ? kContacts : 0);
    // Polls every 200 microseconds until the child ends or the count reaches the cut. A child that
    // ended on its own fails the WIFSIGNALED assertion.
    while (::waitpid(child, nullptr, WNOHANG) == 0 && storedEntries() < cut) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the conversion ended before it was cut off";
    ASSERT_EQ(testing::integrityOf(storePath()), "ok");
    std::vector<StoredEntry> cutOff = entriesOf("from Schedule+");
    ASSERT_FALSE(cutOff.empty());
    partial += cutOff.back().fields.size() < 17;
    // Run again to the end, then tidy.
    ASSERT_EQ(testing::convertExport(exportPath), std::vector<std::string>{});
    ProcessResult r = quillmere({"dedupe", "from Schedule+"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("; kept " + std::to_string(kContacts) + ".\n"), std::string::npos)
        << r.out;
    // Converting again and then deduping must leave exactly the book of one whole conversion.
    EXPECT_EQ(json(), reference) << "round " << round;
  }
  // At least one of the three rounds must have been killed while its last entry was only partly
  // written, so the cut-off case of dedupe is exercised.
  EXPECT_GE(partial, 1) << "no round was cut off inside an entry";
}

TEST_F(DedupeCommandTest, AKillAtAnyMomentLeavesTheBookAsItWasOrAsItWillBe) {
  const int kContacts = 3000;
  {
    // Every name is stored twice with identical fields, all in one transaction, so a whole dedupe
    // run removes exactly kContacts entries.
    auto store = Store::open(storePath(), Store::Mode::readWrite);
    std::int64_t book =
        store->addBook(store->ensureAccount(testing::currentLogin()), "from Schedule+");
    Store::Transaction transaction(*store);
    for (int copy = 0; copy < 2; ++copy) {
      for (int n = 0; n < kContacts; ++n) {
        std::int64_t entry = store->addEntry(book, "Person " + std::to_string(n));
        for (int f = 0; f < 17; ++f) {
          store->addField(entry, "F" + std::to_string(f), 1, std::string(40, 'v'));
        }
      }
    }
    transaction.commit();
  }
  // The store opened in the block above is gone by now, and its file is copied as the state that
  // every round starts from.
  std::string original = home.file("original.sqlite3");
  std::filesystem::copy_file(storePath(), original);
  auto restore = [&] {
    // The -wal and -shm files of a killed run are deleted, so that nothing of it is applied to the
    // restored file.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(storePath() + suffix);
    std::filesystem::copy_file(original, storePath(),
                               std::filesystem::copy_options::overwrite_existing);
  };
  // How long a whole run takes here, to kill the others within it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(quillmere({"dedupe", "from Schedule+"}).exitCode, 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::string after = json();

  std::mt19937 random(5);
  int asBefore = 0, asAfter = 0;
  for (int round = 0; round < 12; ++round) {
    restore();
    pid_t child = testing::startProcess({QUILLMERE_COMMAND, "dedupe", "from Schedule+"});
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, span.count() * 6 / 5)(random)));
    ::kill(child, SIGKILL);
    testing::waitForProcess(child);
    ASSERT_EQ(testing::integrityOf(storePath()), "ok") << "round " << round;
    std::size_t entries = entriesOf("from Schedule+").size();
    // Only two outcomes pass: all 2 * kContacts entries, or exactly kContacts with the same JSON
    // as a whole run.
    if (entries == 2 * kContacts) {
      ++asBefore;
    } else {
      ASSERT_EQ(entries, static_cast<std::size_t>(kContacts)) << "round " << round;
      EXPECT_EQ(json(), after) << "round " << round;
      ++asAfter;
    }
  }
  // How many rounds ended each way is only printed, not asserted.
  std::cout << "dedupe killed 12 times within " << span.count() / 1000 << " ms: " << asBefore
            << " as before, " << asAfter << " as after\n";
}

}  // namespace
}  // namespace cardwharf
