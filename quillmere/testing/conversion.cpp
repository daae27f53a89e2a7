/*
 * Makes test exports and runs them through the real conversion. writeTestExport builds a heading
 * and one line per contact from numbered columns. convertExport feeds a file to Conversion as its
 * Convert button would, and returns the messages its RecordingDisplay was given.
 */
#include "quillmere/testing/conversion.h"

#include "addrbook/quillmere_target.h"
#include "convert/conversion.h"
#include "convert/testing/export_builder.h"
#include "convert/testing/recording_display.h"
#include "testing/temp_dir.h"

namespace cardwharf::testing {

std::string sampleExport() {
  return std::string(QUILLMERE_SOURCE_DIR) + "/../examples/schedule-plus-contacts.csv";
}

void writeTestExport(const std::string& path, int contacts) {
  std::string text = exportHeading() + "\r\n";
  for (int n = 0; n < contacts; ++n) {
    std::string number = std::to_string(n);
    // The values depend on n, so one export of a few contacts covers every case. For n = 0, for
    // example, the street has two lines, the firm holds a semicolon and doubled quotes, the note
    // is long and spans lines, and the title is empty.
    std::map<int, std::string> columns = {
        {5, n % 3 == 0 ? "M\xC3\xBCnchen" : "Oslo"},
        {6, "Country " + number},
        {7, "+47 22 " + number},
        {11, n % 4 == 0 ? "Street " + number + "\r\nBack house, 3rd floor" : "Street " + number},
        {12, n % 5 == 0 ? "Acme; \"\"Ltd\"\", North" : "Firm " + number},
        {25, "+47 900 " + number},
        {26, n % 2 == 0 ? "Line one, with a \\ and a ;\r\nline two \xE4\xBD\xA0\xE5\xA5\xBD " +
                              std::string(60, 'x')
                        : ""},
        {31, n % 6 == 0 ? "" : "Title " + number},
    };
    // For example, n = 3, 10 and 17 have no name at all, and n = 1 and 9 have a given name but an
    // empty family name.
    if (n % 7 != 3) {  // every seventh contact has no name
      columns[16] = n % 3 == 0 ? "J\xC3\xBCrgen" : "Given" + number;
      columns[24] = n % 8 == 1 ? "" : "Family" + number;  // some have no last name
    }
    text += contactLine(columns, "0") + "\r\n";
  }
  writeFile(path, text);
}

std::vector<std::string> convertExport(const std::string& path) {
  RecordingDisplay display;
  display.name = path;
  QuillmereTarget target;
  Conversion conversion(display, target);
  conversion.Button1Click();
  target.release();
  return display.errors;
}

}  // namespace cardwharf::testing
