// Fuzzes the conversion engine: the cleaner, the line reader and the row
// reader, on every input. The block filter must write exactly the bytes of
// the byte-at-a-time machine, however the input is cut into blocks; and a
// whole run over a real file must write that same intermediate file and
// post exactly the rows that a plain reference import gives, or, for an
// export that ends inside a quoted value, say so and post nothing.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "convert/cleaner.h"
#include "convert/conversion.h"
#include "convert/row_reader.h"
#include "convert/run_texts.h"
#include "convert/testing/recording_display.h"
#include "convert/testing/reference_cleaner.h"
#include "convert/testing/reference_import.h"
#include "convert/testing/scripted_book_target.h"
#include "testing/temp_dir.h"

namespace {

using namespace cardwharf;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "conversion_fuzzer: %s\n", what);
  std::abort();
}

// The folder of the runs' files, in memory where the machine has that; it
// goes when the fuzzer ends.
const std::string& folder() {
  static testing::TempDir dir("conversion-fuzzer",
                              std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
  return dir.path();
}

// Runs `input` through the block filter in blocks whose sizes come from the
// input itself, and checks it against the byte-at-a-time machine.
void checkBlockFilter(const std::string& input, const testing::ReferenceCleaning& reference) {
  LineBreakFilter filter;
  std::string out;
  std::string piece;
  std::uint32_t seed = 2166136261u;
  for (unsigned char c : input) seed = (seed ^ c) * 16777619u;
  for (std::size_t at = 0; at < input.size();) {
    seed = seed * 1103515245u + 12345u;
    std::size_t n = std::min<std::size_t>(input.size() - at, 1 + (seed >> 16) % 97);
    piece.resize(LineBreakFilter::outputRoom(n));
    piece.resize(filter.filter(input.data() + at, n, piece.data()));
    out += piece;
    at += n;
  }
  if (out != reference.text) finding("the block filter differs from the byte machine");
  if (filter.insideQuotedValue() != (reference.unclosedFromLine != 0)) {
    finding("the block filter and the byte machine disagree on an open value");
  }
  if (filter.insideQuotedValue() && filter.openingLine() != reference.unclosedFromLine) {
    finding("the block filter names another line for the open value");
  }
}

// What a whole run over a real file left behind.
struct RunRecord {
  testing::RecordingDisplay display;
  testing::ScriptedBookTarget target;
};

// A whole run over `input` written to the export file.
void runOver(const std::string& input, RunRecord& run) {
  std::string exportPath = folder() + "/export.csv";
  testing::writeFile(exportPath, input);
  run.display.name = exportPath;
  Conversion conversion(run.display, run.target);
  std::filesystem::remove(folder() + "/qmcnvt.cvt");
  conversion.Button1Click();
}

// An export left inside a quoted value says so, and posts and writes nothing.
void checkUnclosedRun(const RunRecord& run, int unclosedFromLine) {
  std::string message = run_texts::unclosedValueMessage(unclosedFromLine);
  if (run.display.errors != std::vector<std::string>{message}) {
    finding("an export left inside a quoted value did not say so");
  }
  if (!run.target.rows.empty()) finding("an export left inside a quoted value posted rows");
  if (std::filesystem::exists(folder() + "/qmcnvt.cvt")) {
    finding("an export left inside a quoted value wrote the intermediate file");
  }
}

// Every contact line of `cleaned` was posted, in order, with the columns
// that the reference reader gives, and nothing more.
void checkPostedRows(const RunRecord& run, const std::string& cleaned) {
  std::vector<std::string> lines = testing::referenceLines(cleaned);
  std::size_t posted = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].size() <= 20) continue;
    std::vector<std::string> fields = testing::referenceFields(lines[i]);
    if (posted >= run.target.rows.size()) finding("a contact line was not posted");
    const fieldtyp& row = run.target.rows[posted++];
    for (int c = 1; c <= 31; ++c) {
      if (c == 29) continue;
      std::string wanted = static_cast<std::size_t>(c) <= fields.size() ? fields[c - 1] : "";
      if (row[c] != wanted) finding("a column differs from the reference reader");
    }
  }
  if (posted != run.target.rows.size()) finding("more rows were posted than the file holds");
}

// A readable export wrote the byte machine's file, posted every contact and
// ended idle without a message.
void checkWholeRun(const RunRecord& run, const std::string& cleaned) {
  if (!run.display.errors.empty()) finding("a readable export gave a message");
  if (testing::readFile(folder() + "/qmcnvt.cvt") != cleaned) {
    finding("the intermediate file differs from the byte machine");
  }
  checkPostedRows(run, cleaned);
  if (run.display.status != run_texts::kIdle || run.display.busy) {
    finding("the run did not end as it should");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  testing::ReferenceCleaning reference = testing::referenceCleaning(input);
  checkBlockFilter(input, reference);
  RunRecord run;
  runOver(input, run);
  if (reference.unclosedFromLine != 0) {
    checkUnclosedRun(run, reference.unclosedFromLine);
  } else {
    checkWholeRun(run, reference.text);
  }
  return 0;
}
