/*
 * Asks python_csv.py, run by /usr/bin/python3 through runProcess, how Python's csv module reads
 * given input, so tests can check their own reading against it. ask runs the script and splits its
 * standard output into lines, throwing when the script exits non-zero. pythonCsvFields hands over
 * its lines in a temporary hex file. pythonCsvEntries hands over column numbers and file names,
 * then groups the answer by entry name.
 */
#include "testing/python_csv.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace cardwharf::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The lines that python_csv.py prints for `args`.
std::vector<std::string> ask(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kPython, CARDWHARF_PYTHON_CSV};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = runProcess(argv);
  if (r.exitCode != 0) throw std::runtime_error("python_csv.py failed: " + r.err);
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

}  // namespace

bool pythonCsvAvailable() {
  return ::access(kPython, X_OK) == 0;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first: the byte 0x4A gives "4a".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

std::vector<std::string> pythonCsvFields(const std::vector<std::string>& lines) {
  TempDir dir("python-csv");
  std::string input;
  // Each input line becomes one hex line, so any byte, newline included, reaches Python intact; an
  // empty line stays empty rather than "-".
  for (const std::string& line : lines) input += (line.empty() ? "" : hex(line)) + "\n";
  return ask({"lines", dir.write("lines.hex", input)});
}

std::map<std::string, std::vector<std::string>> pythonCsvEntries(
    const std::vector<std::string>& files, const std::vector<int>& columns) {
  std::string list;
  // Columns {2, 5} give "2,5".
  for (int c : columns) list += (list.empty() ? "" : ",") + std::to_string(c);
  std::vector<std::string> args = {"entries", list};
  args.insert(args.end(), files.begin(), files.end());
  std::map<std::string, std::vector<std::string>> entries;
  for (const std::string& line : ask(args)) {
    std::size_t blank = line.find(' ');
    // The text before the first blank is the map key and the rest is appended under it, so
    // repeated names collect several values in output order.
    entries[line.substr(0, blank)].push_back(line.substr(blank + 1));
  }
  return entries;
}

}  // namespace cardwharf::testing
