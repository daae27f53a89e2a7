// Python's csv module as the measure of the tests that read exports: the
// one place where the tests ask it (through Debian's /usr/bin/python3 and
// testing/python_csv.py). For tests only.

#ifndef CARDWHARF_TESTING_PYTHON_CSV_H_
#define CARDWHARF_TESTING_PYTHON_CSV_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cardwharf::testing {

// True when Debian's Python is there to ask.
bool pythonCsvAvailable();

// `bytes` in lower-case hex; "-" for none.
std::string hex(std::string_view bytes);

// What csv.reader gives for each of `lines` read alone: its first 31
// fields, in hex, "-" for an empty one, separated by blanks. Throws
// std::runtime_error when Python fails.
std::vector<std::string> pythonCsvFields(const std::vector<std::string>& lines);

// The entries that the exports `files` must give, by csv.reader over each
// whole file (see python_csv.py): for each file, one line an entry, its
// name and the values of `columns`, in hex, separated by blanks. Throws
// std::runtime_error when Python fails.
std::map<std::string, std::vector<std::string>> pythonCsvEntries(
    const std::vector<std::string>& files, const std::vector<int>& columns);

}  // namespace cardwharf::testing

#endif  // CARDWHARF_TESTING_PYTHON_CSV_H_
