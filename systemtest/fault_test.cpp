// The whole program under faults: a full disk, a full store, a kill at a
// random moment, a store held by another program, and exports that are not
// exports. Each runs a real conversion (the benchmark program, or the engine
// in this process) on the real runtime and component, and checks that no
// data is lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "addrbook/quillmere_target.h"
#include "automation/charset.h"
#include "automation/runtime.h"
#include "bench/export_generator.h"
#include "bench/headless_display.h"
#include "convert/conversion.h"
#include "convert/row_reader.h"
#include "convert/testing/reference_cleaner.h"
#include "quillmere/registration.h"
#include "quillmere/store.h"
#include "systemtest/whole_program.h"
#include "testing/run_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using testing::BenchRun;
using testing::expectedNames;
using testing::kRunMessages;
using testing::runBench;
using testing::storedEntries;
using testing::storeIn;
using testing::storeIntegrity;
using testing::TempDir;

// What every test of the whole program checks afterwards: the store is
// sound, and its entries are the export's first contacts, in order, each
// with its fields in order. Each has all seventeen but possibly the last;
// with `cutFields`, any entry may have lost its last fields, as a field
// that fails ends its entry's filling.
void expectAPrefixOfTheExport(const std::string& home, const std::vector<std::string>& names,
                              bool cutFields = false) {
  // A run stopped before it made the store leaves none, the empty prefix.
  if (!std::filesystem::exists(storeIn(home))) return;
  // The soundness check comes first, so a damaged store fails here and not later as a puzzling
  // name mismatch.
  ASSERT_EQ(storeIntegrity(home), "ok");
  std::vector<quillmere::StoredEntry> entries = storedEntries(home);
  // The store may hold fewer entries than the export has contacts, never more.
  ASSERT_LE(entries.size(), names.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].name, names[i]) << "entry " << i;
    // Without cutFields only the last entry may be short; with 4 entries, entries 0 to 2 need all
    // 17 fields and entry 3 may have any count from 0 to 17.
    if (i + 1 < entries.size() && !cutFields) {
      ASSERT_EQ(entries[i].fields.size(), 17u) << "entry " << i;
    }
    ASSERT_LE(entries[i].fields.size(), 17u);
    // Fields are compared by position with fieldNames(), so an entry's fields must be a leading
    // run of that order: an entry with 3 fields holds Title, First Name and Last Name.
    for (std::size_t f = 0; f < entries[i].fields.size(); ++f) {
      ASSERT_EQ(entries[i].fields[f].name, testing::fieldNames()[f]) << "entry " << i;
    }
  }
}

TEST(FaultTest, AFullDiskWhileTheIntermediateFileIsWrittenPostsNothing) {
  TempDir home;
  std::string exportPath = home.file("export.csv");
  bench::writeExport(exportPath, 20000, 0);
  std::string before = testing::readFile(exportPath);
  // The export must be larger than 4 MiB, far past the 1 MiB file-size limit set below, so writing
  // the intermediate file from it hits that limit.
  ASSERT_GT(before.size(), 4u << 20);
  BenchRun run = runBench({"--export", exportPath, "--home", home.path()}, [] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
    // The limit is set in the child by the setup callback before the program starts; soft and hard
    // limits are equal, so the program cannot raise it.
    rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The run stops at the intermediate file with exactly this one message, and no contact reaches
  // the store.
  EXPECT_EQ(run.messages, (std::vector<std::string>{"Unable to open file qmcnvt.cvt."}));
  EXPECT_EQ(run.contacts, 0);
  EXPECT_TRUE(storedEntries(home.path()).empty());
  // The export must be left byte for byte as it was.
  EXPECT_EQ(testing::readFile(exportPath), before);
  for (const auto& e : std::filesystem::directory_iterator(home.path())) {
    // rfind with position 0 tests for a prefix, so neither the placed file nor any partly written
    // "qmcnvt.cvt." copy may remain.
    EXPECT_EQ(e.path().filename().string().rfind("qmcnvt.cvt", 0), std::string::npos)
        << "left behind: " << e.path();
  }
}

// The message that counts the entries left without some of their fields.
std::string missingFieldsMessage(std::size_t entries) {
  // For 1 entry this gives "...for 1 contact.", and for 3 entries "...for 3 contacts.".
  return "Some fields could not be stored for " + std::to_string(entries) +
         (entries == 1 ? " contact." : " contacts.");
}

std::size_t incompleteEntries(const std::vector<quillmere::StoredEntry>& entries) {
  // Counts entries with fewer fields than fieldNames() holds, that is fewer than 17; an entry with
  // no fields counts too.
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const quillmere::StoredEntry& e) {
        return e.fields.size() < testing::fieldNames().size();
      }));
}

TEST(FaultTest, AStoreThatFillsUpKeepsEverythingPostedBeforeIt) {
  TempDir home;
  std::string exportPath = home.file("export.csv");
  bench::writeExport(exportPath, 5000, 0);
  testing::ScopedEnv env;
  // The 80-page cap is set in this process's environment before the run starts, so the store fills
  // long before all 5000 contacts are posted.
  env.set("QUILLMERE_STORE_MAX_PAGES", "80");
  BenchRun run = runBench({"--export", exportPath, "--home", home.path()});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<quillmere::StoredEntry> entries = storedEntries(home.path());
  std::vector<std::string> messages;
  // The count in the missing-fields message is taken from the store itself, and that message must
  // come before the store-full message, and only when some entry is short.
  if (std::size_t incomplete = incompleteEntries(entries); incomplete != 0) {
    messages.push_back(missingFieldsMessage(incomplete));
  }
  messages.push_back(
      "Could not add the entry: the address book store is full (the disk, or the store's "
      "size limit, has no room left)");
  EXPECT_EQ(run.messages, messages);
  // Between 10 and 5000 entries: the cap stops the run partway through, not at its start or its
  // end.
  EXPECT_GT(entries.size(), 10u);
  EXPECT_LT(entries.size(), 5000u);
  // The run's contacts figure must equal the stored entries, short ones included.
  EXPECT_EQ(run.contacts, static_cast<long>(entries.size()));
  expectAPrefixOfTheExport(home.path(), expectedNames(exportPath), true);
  // Up to the first field that found the store full, every entry is whole.
  EXPECT_EQ(entries.front().fields.size(), 17u);
}

// A store that refuses fields but still takes entries: the run goes to its
// end, and says how many entries are not whole.
TEST(FaultTest, EntriesThatLostFieldsAreCountedAtTheEnd) {
  std::size_t shortEntries = 0;
  // Each cap fills the store at a different point in the 60-contact export, so the runs end at
  // different places in an entry.
  for (const char* pages : {"16", "18", "40", "60", "80"}) {
    TempDir home;
    std::string exportPath = home.file("export.csv");
    bench::writeExport(exportPath, 60, 0);
    testing::ScopedEnv env;
    env.set("QUILLMERE_STORE_MAX_PAGES", pages);
    BenchRun run = runBench({"--export", exportPath, "--home", home.path()});
    std::vector<quillmere::StoredEntry> entries = storedEntries(home.path());
    std::size_t incomplete = incompleteEntries(entries);
    // Every cap here must end the run with at least one message; when some entry is short, its
    // count message comes first.
    ASSERT_FALSE(run.messages.empty()) << pages;
    if (incomplete != 0) {
      EXPECT_EQ(run.messages.front(), missingFieldsMessage(incomplete)) << pages;
    }
    EXPECT_EQ(run.exitCode, 1) << pages;
    expectAPrefixOfTheExport(home.path(), expectedNames(exportPath), true);
    shortEntries += incomplete;
  }
  // The sum covers all caps, so only one of them has to leave an entry short.
  EXPECT_GT(shortEntries, 0u);  // the sizes above leave some entries short
}

TEST(FaultTest, AKillAtARandomMomentLeavesASoundPrefix) {
  TempDir shared;
  std::string exportPath = shared.file("export.csv");
  bench::writeExport(exportPath, 3000, 0);
  std::vector<std::string> names = expectedNames(exportPath);
  ASSERT_EQ(names.size(), 3000u);
  // The fixed seed makes the five kill moments the same on every run, each between 50 and 1500 ms
  // after the start.
  std::mt19937 random(12);
  for (int round = 0; round < 5; ++round) {
    TempDir home;
    pid_t pid = testing::startBench({"--export", exportPath, "--home", home.path()});
    std::uniform_int_distribution<int> wait(50, 1500);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
    ::kill(pid, SIGKILL);
    // The child is reaped before the store is read, so no writer remains.
    testing::waitForProcess(pid);
    expectAPrefixOfTheExport(home.path(), names);
  }
}

TEST(FaultTest, AStoreHeldByAnotherProgramFailsClearlyAndWritesNothing) {
  TempDir home;
  std::string exportPath = home.file("export.csv");
  bench::writeExport(exportPath, 5, 0);
  // The first run stores 5 entries, so the checks at the end can show that the held store kept
  // them unchanged.
  BenchRun first = runBench({"--export", exportPath, "--home", home.path()});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(storedEntries(home.path()).size(), 5u);

  int ready[2];
  // The pipe lets the child report that it holds the lock before the second run starts; without it
  // the run could start first and succeed.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    sqlite3* db = nullptr;
    std::string path = storeIn(home.path());
    sqlite3_open(path.c_str(), &db);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, and it stays held until this connection
    // ends; the child answers 'y' only when it got the lock.
    bool locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (::write(ready[1], locked ? "y" : "n", 1) != 1) ::_exit(1);
    ::sleep(60);
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  // An 'n' means the lock was not taken, and the run below would test nothing.
  ASSERT_EQ(answer, 'y');
  BenchRun run = runBench({"--export", exportPath, "--home", home.path()});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The holder keeps the lock for 60 seconds, far beyond the 5 seconds the run waits, and is
  // killed only after the run has ended.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.messages,
            (std::vector<std::string>{"Could not add the entry: the address book store is in use "
                                      "by another program and did not become free within 5 "
                                      "seconds"}));
  EXPECT_EQ(run.contacts, 0);
  EXPECT_EQ(storedEntries(home.path()).size(), 5u);
  EXPECT_EQ(storeIntegrity(home.path()), "ok");
}

struct OddExport {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // gives the export's name
  int exitCode;
  std::vector<std::string> messages;
  // A negative value skips the contacts check.
  long contacts;  // -1: whatever was there
};

class OddExportTest : public ::testing::TestWithParam<OddExport> {};

TEST_P(OddExportTest, EndsWithTheRunsOwnMessageOrACleanImport) {
  TempDir home;
  std::string exportPath = GetParam().make(home);
  BenchRun run = runBench({"--export", exportPath, "--home", home.path()});
  // A signal of 0 means the run ended by itself and did not crash.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  EXPECT_EQ(run.messages, GetParam().messages);
  if (GetParam().contacts >= 0) {
    EXPECT_EQ(run.contacts, GetParam().contacts);
  }
  for (const std::string& m : run.messages) {
    // Every message must be one of the run's own texts, never some other text that escaped.
    EXPECT_NE(std::find(kRunMessages.begin(), kRunMessages.end(), m), kRunMessages.end()) << m;
  }
  if (run.exitCode == 0) {
    // On success the JSON output shows the button's caption restored to "&Convert".
    EXPECT_NE(run.out.find("\"status\": \"&Convert\""), std::string::npos);
  }
  // Where no store was made, as for Folder and Missing, the integrity check must answer "no
  // answer" and not fail in some other way.
  EXPECT_EQ(storeIntegrity(home.path()),
            std::filesystem::exists(storeIn(home.path())) ? "ok" : "no answer");
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddExportTest,
    ::testing::Values(OddExport{.name = "Binary",
                                .make =
                                    [](const TempDir& d) {
                                      // The fixed seed gives the same 100 KiB of random bytes each
                                      // time; the contacts check is skipped because no fixed count
                                      // of rows is expected from them.
                                      std::mt19937 random(3);
                                      std::string bytes(100 * 1024, '\0');
                                      for (char& c : bytes) c = static_cast<char>(random());
                                      return d.write("binary.csv", bytes);
                                    },
                                .exitCode = 0,
                                .messages = {},
                                .contacts = -1},
                      OddExport{.name = "OneLineOf100MB",
                                .make =
                                    [](const TempDir& d) {
                                      // 100 MiB of 'x' with no line end at all; no contact may
                                      // come of it.
                                      return d.write("line.csv", std::string(100 << 20, 'x'));
                                    },
                                .exitCode = 0,
                                .messages = {},
                                .contacts = 0},
                      OddExport{.name = "OnlyQuotes",
                                .make =
                                    [](const TempDir& d) {
                                      return d.write("quotes.csv", std::string(1 << 20, '"'));
                                    },
                                .exitCode = 0,
                                .messages = {},
                                .contacts = 0},
                      OddExport{.name = "Empty",
                                .make = [](const TempDir& d) { return d.write("empty.csv", ""); },
                                .exitCode = 0,
                                .messages = {},
                                .contacts = 0},
                      OddExport{.name = "Folder",
                                .make =
                                    [](const TempDir& d) {
                                      // A folder passed as the export must fail with the same
                                      // message as a missing file.
                                      std::filesystem::create_directories(d.file("folder"));
                                      return d.file("folder");
                                    },
                                .exitCode = 1,
                                .messages = {"Unable to open import file."},
                                .contacts = 0},
                      OddExport{.name = "Missing",
                                .make = [](const TempDir& d) { return d.file("missing.csv"); },
                                .exitCode = 1,
                                .messages = {"Unable to open import file."},
                                .contacts = 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultTest, AnExportThatVanishesAfterTheClickIsStillReadWhole) {
  TempDir home;
  testing::ScopedEnv env;
  // Registration and the store go under the temporary home; XDG_DATA_DIRS names a folder that does
  // not exist, so no registration from elsewhere is found.
  env.set("XDG_DATA_HOME", home.path()).set("XDG_DATA_DIRS", home.file("none"));
  ASSERT_TRUE(quillmere::registerComponent(QUILLMERE_COMPONENT).ok());
  std::string exportPath = home.file("export.csv");
  bench::writeExport(exportPath, 50, 0);
  std::vector<std::string> names = expectedNames(exportPath);
  ASSERT_EQ(automation::CoInitialize(nullptr), automation::S_OK);
  {
    bench::HeadlessDisplay display(exportPath, false);
    // The window's event handling is the point where the export is deleted, after the click has
    // begun.
    display.onPendingEvents = [&] { std::filesystem::remove(exportPath); };
    QuillmereTarget target;
    Conversion conversion(display, target);
    conversion.Button1Click();
    // Even so the run shows no message and stores all 50 contacts, so it had already taken the
    // export's content before events were handled.
    EXPECT_TRUE(display.messages().empty());
    EXPECT_EQ(display.status(), "&Convert");
    // The target is released inside the block, before CoUninitialize ends the runtime.
    target.release();
  }
  automation::CoUninitialize();
  EXPECT_FALSE(std::filesystem::exists(exportPath));
  std::vector<quillmere::StoredEntry> entries = storedEntries(home.path());
  ASSERT_EQ(entries.size(), names.size());
  expectAPrefixOfTheExport(home.path(), names);
}

}  // namespace
}  // namespace cardwharf
