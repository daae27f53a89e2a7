// cleaner-bench: the line-break cleaner's throughput against a plain copy of
// the same export on the same disk, and the peak memory of the run.
//
//   cleaner-bench [--mb N] [--dir FOLDER]
//
// It writes an export of about N MB (default 200) into a new folder below
// FOLDER (default $TMPDIR or /tmp), then, three times each, copies it plainly
// in blocks of the cleaner's size and runs a conversion with an address book
// that keeps nothing, timing the cleaner's pass. The best of each is printed.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/counting_target.h"
#include "bench/export_generator.h"
#include "bench/headless_display.h"
#include "bench/measure.h"
#include "convert/conversion.h"
#include "testing/temp_dir.h"

namespace {

using namespace cardwharf::bench;

struct Options {
  std::uint64_t mb = 200;
  std::string base;  // where the temporary folder goes; empty: $TMPDIR or /tmp
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  if (argc % 2 == 0) return std::nullopt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--mb") {
      o.mb = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (opt == "--dir") {
      o.base = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  return o;
}

struct Best {
  double copy = 1e9;
  double cleaner = 1e9;
  long rows = 0;
};

// One run's first pass, timed from the status that starts the copy to the
// one that follows the closes, with an address book that keeps nothing.
// Gives false when the run showed a message.
bool timeCleaner(const std::string& exportPath, Best& best) {
  HeadlessDisplay display(exportPath, true);
  CountingTarget target(nullptr, nullptr);
  cardwharf::Conversion conversion(display, target);
  conversion.Button1Click();
  if (!display.messages().empty()) return false;
  best.cleaner = std::min(best.cleaner, display.cleanerSeconds());
  best.rows = target.posted;
  return true;
}

void print(double bytes, std::uint64_t contacts, const Best& best) {
  double copyRate = bytes / best.copy / 1e6;
  double cleanRate = bytes / best.cleaner / 1e6;
  std::printf("export:        %.1f MB, %llu contacts (%ld rows read back)\n", bytes / 1e6,
              static_cast<unsigned long long>(contacts), best.rows);
  std::printf("cleaner:       %.3f s, %.0f MB/s\n", best.cleaner, cleanRate);
  std::printf("plain copy:    %.3f s, %.0f MB/s\n", best.copy, copyRate);
  std::printf("cleaner/copy:  %.2f\n", cleanRate / copyRate);
  std::printf("peak memory:   %ld kB\n", peakRssKb());
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: cleaner-bench [--mb N] [--dir FOLDER]\n");
    return 2;
  }
  cardwharf::testing::TempDir folder("cleaner-bench", options->base);
  std::string exportPath = folder.file("export.csv");
  std::uint64_t contacts = writeExport(exportPath, 0, options->mb << 20);
  std::uint64_t bytes = std::filesystem::file_size(exportPath);
  Best best;
  for (int round = 0; round < 3; ++round) {
    double copy =
        plainCopy(exportPath, bytes, cardwharf::Conversion::kCopyBlockSize, folder.path());
    if (copy < 0 || !timeCleaner(exportPath, best)) return 1;
    best.copy = std::min(best.copy, copy);
  }
  print(static_cast<double>(bytes), contacts, best);
  return 0;
}
