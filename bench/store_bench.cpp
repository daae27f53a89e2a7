// store-bench: contacts stored through the Quillmere component (one entry
// and seventeen fields, 36 member calls, as the address book link posts a
// row) against the store's floor (store_floor.h: the same contacts, one
// commit a row, in SQL of its own), in the same run and on the same disk.
// The two take turns in blocks of 500 contacts, so that both see the same
// state of the disk and the same load of the machine.
//
//   store-bench [--contacts N] [--dir FOLDER]

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "addrbook/quillmere_target.h"
#include "automation/runtime.h"
#include "bench/data_home.h"
#include "bench/measure.h"
#include "bench/store_floor.h"
#include "testing/temp_dir.h"

namespace {

using namespace cardwharf::bench;

constexpr long kBlock = 500;

struct Options {
  long contacts = 20000;
  std::string base;  // where the temporary folder goes; empty: $TMPDIR or /tmp
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--contacts") {
      o.contacts = std::strtol(argv[i + 1], nullptr, 10);
    } else if (opt == "--dir") {
      o.base = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0) return std::nullopt;
  return o;
}

// A contact row with a value in every posted column, named `number`.
cardwharf::fieldtyp rowOf(long number) {
  cardwharf::fieldtyp row;
  for (int c : {5, 6, 7, 9, 10, 11, 12, 14, 15, 19, 25, 26, 27, 31}) row[c] = "+47 22 12 34 56";
  row[16] = "Person";
  row[24] = std::to_string(number);
  return row;
}

// Posts the contacts numbered [from, to) through the component; gives the
// seconds it took. Throws std::runtime_error when a field fails.
double postBlock(cardwharf::QuillmereTarget& target, long from, long to) {
  auto start = Clock::now();
  for (long n = from; n < to; ++n) {
    cardwharf::fieldtyp row = rowOf(n);
    if (target.postRow(row) != cardwharf::PostRowResult::complete) {
      throw std::runtime_error("a field could not be stored");
    }
  }
  return seconds(Clock::now() - start);
}

// The same contacts straight into the floor; gives the seconds it took.
double floorBlock(StoreFloor& floor, long from, long to) {
  std::vector<FloorContact> same;
  for (long n = from; n < to; ++n) same.push_back(contactOfRow(rowOf(n)));
  return floor.store(same);
}

struct Times {
  double component = 0;
  double floor = 0;
};

// Component and floor taking turns in blocks, in the data folder `home`.
Times measure(long contacts, const std::string& home) {
  cardwharf::bench::useDataHome(home, QUILLMERE_COMPONENT);
  cardwharf::automation::CoInitialize(nullptr);
  Times t;
  {
    cardwharf::QuillmereTarget target;
    if (target.openSession() != cardwharf::OpenSessionResult::opened || !target.openBook()) {
      throw std::runtime_error("the component did not open");
    }
    StoreFloor floor(home + "/floor.sqlite3");
    for (long done = 0; done < contacts; done += kBlock) {
      long end = std::min(done + kBlock, contacts);
      t.component += postBlock(target, done, end);
      t.floor += floorBlock(floor, done, end);
    }
    target.release();
  }
  cardwharf::automation::CoUninitialize();
  return t;
}

void print(long contacts, const Times& t) {
  double componentRate = contacts / t.component;
  double floorRate = contacts / t.floor;
  std::printf("contacts:          %ld (18 commits each)\n", contacts);
  std::printf("through component: %.0f contacts/s (%.2f s)\n", componentRate, t.component);
  std::printf("store floor:       %.0f contacts/s (%.2f s)\n", floorRate, t.floor);
  std::printf("component/floor:   %.2f\n", componentRate / floorRate);
  std::printf("peak memory:       %ld kB\n", peakRssKb());
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: store-bench [--contacts N] [--dir FOLDER]\n");
    return 2;
  }
  try {
    cardwharf::testing::TempDir home("store-bench", options->base);
    print(options->contacts, measure(options->contacts, home.path()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store-bench: %s\n", e.what());
    return 1;
  }
}
