// read-bench: how long the quillmere command takes to write out a big book,
// and how much memory it holds meanwhile. It fills a store in a temporary
// XDG home with N contacts of seventeen fields (as a conversion stores them;
// the filling is not measured), then runs `quillmere entries BOOK --json`
// and `quillmere vcard BOOK` several times each, their output going to
// /dev/null, and prints the median time and the largest peak memory of each.
//
//   read-bench [--entries N] [--runs R] [--dir FOLDER]

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addrbook/field_mapping.h"
#include "bench/measure.h"
#include "quillmere/store.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using cardwharf::quillmere::Store;

// A value for the field `column` of contact `n`, as an export holds them:
// names of other scripts, addresses and comments of several lines.
std::string valueFor(int column, long n) {
  static const char* const kFirst[] = {"Anna", "J\xC3\xBCrgen", "Fran\xC3\xA7ois", "Omar",
                                       "Zo\xC3\xAB"};
  static const char* const kLast[] = {"M\xC3\xBCller", "Smith",
                                      "Garc\xC3\xAD"
                                      "a",
                                      "O'Brien", "Nguyen"};
  std::string number = std::to_string(n);
  switch (column) {
    case 16:
      return kFirst[n % 5];
    case 24:
      return kLast[(n / 5) % 5];
    case 11:
      return n % 4 == 0 ? number + " Harbour Road\nBuilding 3\nFloor 3" : number + " Main Street";
    case 26:
      return n % 5 == 0 ? "Met at the \"fair\", 1999.\nCall after 5, not before." : "Customer";
    case 5:
      return "Oslo";
    case 6:
      return "Norway";
    case 12:
      return "Company " + std::to_string(n % 977) + ", Ltd.";
    case 31:
      return "Dr.";
    case 27:
      return "MS-" + std::to_string(n % 300);
    case 7:
    case 15:
    case 19:
    case 25:
      return "+47 22 " + number;
    default:
      return n % 3 == 0 ? "" : "x" + number;
  }
}

void fill(long entries) {
  auto store = Store::open(Store::defaultPath(), Store::Mode::readWrite);
  std::int64_t book =
      store->addBook(store->ensureAccount(cardwharf::quillmere::loginName()), "from Schedule+");
  const long kBatch = 10000;
  for (long done = 0; done < entries; done += kBatch) {
    Store::Transaction transaction(*store);
    for (long n = done; n < std::min(entries, done + kBatch); ++n) {
      std::int64_t entry = store->addEntry(book, valueFor(16, n) + " " + valueFor(24, n));
      for (const cardwharf::FieldMapping& f : cardwharf::kFieldMapping) {
        store->addField(entry, std::string(f.name), 1, valueFor(f.column, n));
      }
    }
    transaction.commit();
  }
}

struct Run {
  double seconds;
  long peakKb;
  int status;
};

// Runs the quillmere command with `args`, its output thrown away.
Run runQuillmere(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUILLMERE_COMMAND};
  argv.insert(argv.end(), args.begin(), args.end());
  auto start = cardwharf::bench::Clock::now();
  cardwharf::testing::ProcessEnd end =
      cardwharf::testing::waitForProcess(cardwharf::testing::startProcess(argv));
  return {cardwharf::bench::seconds(cardwharf::bench::Clock::now() - start), end.peakKb,
          end.exitCode};
}

struct Options {
  long entries = 100000;
  int runs = 5;
  std::string base;  // where the temporary folder goes; empty: $TMPDIR or /tmp
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  if (argc % 2 == 0) return std::nullopt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--entries") {
      o.entries = std::strtol(argv[i + 1], nullptr, 10);
    } else if (opt == "--runs") {
      o.runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--dir") {
      o.base = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Runs the command `runs` times and prints its median time and largest
// peak memory; false when a run failed.
bool timeCommand(const std::vector<std::string>& command, int runs) {
  std::vector<double> times;
  long peak = 0;
  bool ok = true;
  for (int r = 0; r < runs; ++r) {
    Run run = runQuillmere(command);
    if (run.status != 0) ok = false;
    times.push_back(run.seconds);
    peak = std::max(peak, run.peakKb);
  }
  std::sort(times.begin(), times.end());
  std::string name;
  for (const std::string& a : command) name += (name.empty() ? "" : " ") + a;
  std::printf("%-33s median %.2f s (fastest %.2f, slowest %.2f), peak memory %ld kB\n",
              name.c_str(), times[times.size() / 2], times.front(), times.back(), peak);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: read-bench [--entries N] [--runs R] [--dir FOLDER]\n");
    return 2;
  }
  try {
    cardwharf::testing::TempDir home("read-bench", options->base);
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    fill(options->entries);
    std::printf("entries:           %ld, store %.1f MB\n", options->entries,
                static_cast<double>(std::filesystem::file_size(Store::defaultPath())) / 1e6);
    bool ok = timeCommand({"entries", "from Schedule+", "--json"}, options->runs);
    ok = timeCommand({"vcard", "from Schedule+"}, options->runs) && ok;
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read-bench: %s\n", e.what());
    return 2;
  }
}
