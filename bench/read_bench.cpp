// read-bench: how long the quillmere command takes to write out a big book,
// and how much memory it holds meanwhile. It fills a store in a temporary
// XDG home with N contacts of seventeen fields (as a conversion stores them;
// the filling is not measured), then runs `quillmere entries BOOK --json`
// and `quillmere vcard BOOK` several times each, their output going to
// /dev/null, and prints the median time and the largest peak memory of each.
//
//   read-bench [--entries N] [--runs R] [--dir FOLDER]

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "addrbook/field_mapping.h"
#include "quillmere/store.h"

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

// Runs the quillmere command with `args`, its output to /dev/null.
Run runQuillmere(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = QUILLMERE_COMMAND;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

int main(int argc, char** argv) {
  long entries = 100000;
  int runs = 5;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--entries") {
      entries = std::strtol(argv[i + 1], nullptr, 10);
    } else if (opt == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--dir") {
      base = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: read-bench [--entries N] [--runs R] [--dir FOLDER]\n");
      return 2;
    }
  }
  std::string home = base + "/read-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  int status = 0;
  try {
    fill(entries);
    std::printf("entries:           %ld, store %.1f MB\n", entries,
                static_cast<double>(std::filesystem::file_size(Store::defaultPath())) / 1e6);
    const std::vector<std::vector<std::string>> commands = {{"entries", "from Schedule+", "--json"},
                                                            {"vcard", "from Schedule+"}};
    for (const auto& command : commands) {
      std::vector<double> times;
      long peak = 0;
      for (int r = 0; r < runs; ++r) {
        Run run = runQuillmere(command);
        if (run.status != 0) status = 1;
        times.push_back(run.seconds);
        peak = std::max(peak, run.peakKb);
      }
      std::sort(times.begin(), times.end());
      std::string name;
      for (const std::string& a : command) name += (name.empty() ? "" : " ") + a;
      std::printf("%-33s median %.2f s (fastest %.2f, slowest %.2f), peak memory %ld kB\n",
                  name.c_str(), times[times.size() / 2], times.front(), times.back(), peak);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read-bench: %s\n", e.what());
    status = 2;
  }
  std::filesystem::remove_all(home);
  return status;
}
