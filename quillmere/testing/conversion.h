// Whole conversions for the component's tests: an export made up for the
// test, and the run of the Convert button on it with the real component.
// For tests only; the thread must have the automation runtime initialised.

#ifndef CARDWHARF_QUILLMERE_TESTING_CONVERSION_H_
#define CARDWHARF_QUILLMERE_TESTING_CONVERSION_H_

#include <string>
#include <vector>

namespace cardwharf::testing {

// The sample export of the repository.
std::string sampleExport();

// Writes an export of `contacts` contacts to `path`: names in UTF-8 and
// none at all, values of several lines, long values of wide characters, and
// every character that a vCard escapes.
void writeTestExport(const std::string& path, int contacts);

// Runs one conversion of the export `path` into the store of the current
// XDG_DATA_HOME, as the Convert button does. Gives the messages it showed.
std::vector<std::string> convertExport(const std::string& path);

}  // namespace cardwharf::testing

#endif  // CARDWHARF_QUILLMERE_TESTING_CONVERSION_H_
