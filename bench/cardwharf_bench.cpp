// cardwharf-bench: one conversion exactly as the Convert button runs it (the
// same Button1Click, the real automation runtime and the real Quillmere
// component, a store in a temporary XDG home), with a display that shows
// nothing but keeps a record. Every message the run shows is printed on
// standard error as it comes; the exit status is 1 when the run showed any.
//
//   cardwharf-bench [--contacts N | --export FILE] [--home DIR] [--cleaner-only] [--json]
//
// --contacts N    generates a realistic export of N contacts (default 10000)
// --export FILE   converts FILE instead (qmcnvt.cvt is written beside it)
// --home DIR      keeps the store in DIR instead of a temporary folder
// --cleaner-only  no address book: the rows are read back but not stored,
//                 for exports too large to import in a benchmark
// --json          prints one JSON object instead of lines for a person
//
// Figures, from one run: the cleaner against a plain copy of the export (as
// many bytes as it had when the run began, into a temporary folder of the
// benchmark's own), and the import against the store's floor (store_floor.h:
// the same contacts, one commit a row, in SQL of its own and apart from the
// store). Import and floor take turns in blocks of 500 contacts: after every
// 500 rows that reached the address book the floor stores the same 500, and
// the time it took is not counted as the import's.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "addrbook/quillmere_target.h"
#include "automation/runtime.h"
#include "bench/counting_target.h"
#include "bench/data_home.h"
#include "bench/export_generator.h"
#include "bench/headless_display.h"
#include "bench/measure.h"
#include "bench/store_floor.h"
#include "convert/conversion.h"
#include "quillmere/export_formats.h"
#include "testing/temp_dir.h"

namespace {

using namespace cardwharf::bench;

struct Options {
  long contacts = 10000;
  std::string exportFile;  // empty: a generated export
  std::string homeDir;     // empty: a temporary folder
  bool cleanerOnly = false;
  bool json = false;
};

// What one run gives.
struct Figures {
  long posted = 0;
  std::uint64_t exportBytes = 0;
  double copySeconds = 0;     // the plain copy; negative when it failed
  double cleanerSeconds = 0;  // the first pass
  double importSeconds = 0;   // the second, without the floor's turns
  long floorContacts = 0;
  double floorSeconds = 0;
  long peakKb = 0;
  std::vector<std::string> messages;
  std::string status;
};

int usage() {
  std::fprintf(stderr,
               "usage: cardwharf-bench [--contacts N | --export FILE] [--home DIR] "
               "[--cleaner-only] [--json]\n");
  return 2;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--contacts" && i + 1 < argc) {
      o.contacts = std::strtol(argv[++i], nullptr, 10);
    } else if (opt == "--export" && i + 1 < argc) {
      o.exportFile = argv[++i];
    } else if (opt == "--home" && i + 1 < argc) {
      o.homeDir = argv[++i];
    } else if (opt == "--cleaner-only") {
      o.cleanerOnly = true;
    } else if (opt == "--json") {
      o.json = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The size of the export as the run begins; 0 for what is not a file, which
// is the run's to report, not the benchmark's.
std::uint64_t exportSize(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
}

// One conversion as the Convert button runs it, with the floor (beside the
// component's store, on the same disk) taking turns with the import.
void convert(const Options& o, const std::string& home, Figures& f) {
  std::unique_ptr<StoreFloor> floor;
  if (!o.cleanerOnly) floor = std::make_unique<StoreFloor>(home + "/floor.sqlite3");
  bool runtime = cardwharf::automation::SUCCEEDED(cardwharf::automation::CoInitialize(nullptr));
  HeadlessDisplay display(o.exportFile, true);
  Clock::time_point end;
  double paused = 0;
  {
    cardwharf::QuillmereTarget quillmere;
    CountingTarget target(o.cleanerOnly ? nullptr : &quillmere, floor.get());
    cardwharf::Conversion conversion(display, target);
    try {
      conversion.Button1Click();
    } catch (const std::exception& e) {
      display.recordFailure(e.what());
    }
    end = Clock::now();
    quillmere.release();
    target.finishFloor();
    f.posted = target.posted;
    f.floorSeconds = target.floorSeconds;
    paused = target.pausedSeconds;
  }
  if (runtime) cardwharf::automation::CoUninitialize();
  f.floorContacts = o.cleanerOnly ? 0 : f.posted;
  f.cleanerSeconds = display.cleanerSeconds();
  f.importSeconds = std::max(0.0, display.importSeconds(end) - paused);
  f.messages = display.messages();
  f.status = display.status();
}

void printJson(const Figures& f) {
  using cardwharf::quillmere::jsonString;
  std::string messages = "[";
  for (std::size_t i = 0; i < f.messages.size(); ++i) {
    messages += (i > 0 ? ", " : "") + jsonString(f.messages[i]);
  }
  messages += "]";
  double mb = static_cast<double>(f.exportBytes) / 1e6;
  double cleaner = rate(mb, f.cleanerSeconds), copy = rate(mb, f.copySeconds);
  double import = rate(f.posted, f.importSeconds), floor = rate(f.floorContacts, f.floorSeconds);
  std::printf(
      "{\"contacts\": %ld, \"export_bytes\": %llu, \"cleaner_seconds\": %.4f, "
      "\"cleaner_mb_per_s\": %.1f, \"copy_mb_per_s\": %.1f, \"cleaner_to_copy\": %.3f, "
      "\"import_seconds\": %.4f, \"contacts_per_s\": %.1f, \"floor_contacts_per_s\": %.1f, "
      "\"import_to_floor\": %.3f, \"peak_rss_kb\": %ld, \"messages\": %s, \"status\": %s}\n",
      f.posted, static_cast<unsigned long long>(f.exportBytes), f.cleanerSeconds, cleaner, copy,
      ratio(cleaner, copy), f.importSeconds, import, floor, ratio(import, floor), f.peakKb,
      messages.c_str(), jsonString(f.status).c_str());
}

void printText(const Figures& f, bool cleanerOnly) {
  double mb = static_cast<double>(f.exportBytes) / 1e6;
  double cleaner = rate(mb, f.cleanerSeconds), copy = rate(mb, f.copySeconds);
  double import = rate(f.posted, f.importSeconds), floor = rate(f.floorContacts, f.floorSeconds);
  std::printf("contacts posted:   %ld\n", f.posted);
  std::printf("export:            %.1f MB\n", mb);
  std::printf("cleaner:           %.3f s, %.0f MB/s\n", f.cleanerSeconds, cleaner);
  std::printf("plain copy:        %.0f MB/s (cleaner/copy %.2f)\n", copy, ratio(cleaner, copy));
  if (!cleanerOnly) {
    std::printf("import:            %.3f s, %.0f contacts/s\n", f.importSeconds, import);
    std::printf("store floor:       %.0f contacts/s (import/floor %.2f)\n", floor,
                ratio(import, floor));
  }
  std::printf("peak memory:       %ld kB\n", f.peakKb);
  std::printf("status line:       %s\n", f.status.c_str());
}

// The whole benchmark in the data folder `home`; gives its exit status.
int measure(Options o, const std::string& home) {
  useDataHome(home, QUILLMERE_COMPONENT);
  if (o.exportFile.empty()) {
    o.exportFile = home + "/export.csv";
    writeExport(o.exportFile, static_cast<std::uint64_t>(o.contacts), 0);
  }
  Figures f;
  f.exportBytes = exportSize(o.exportFile);
  {
    cardwharf::testing::TempDir copyFolder("bench-copy");
    f.copySeconds = plainCopy(o.exportFile, f.exportBytes, cardwharf::Conversion::kCopyBlockSize,
                              copyFolder.path());
  }
  convert(o, home, f);
  f.peakKb = peakRssKb();
  if (o.json) {
    printJson(f);
  } else {
    printText(f, o.cleanerOnly);
  }
  std::fflush(stdout);
  return f.messages.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) return usage();
  try {
    std::optional<cardwharf::testing::TempDir> temporaryHome;
    std::string home = options->homeDir;
    if (home.empty()) home = temporaryHome.emplace("bench-home").path();
    return measure(*options, std::filesystem::absolute(home).string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cardwharf-bench: %s\n", e.what());
    return 2;
  }
}
