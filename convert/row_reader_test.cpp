#include "convert/row_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convert/testing/reference_import.h"
#include "testing/python_csv.h"

namespace cardwharf {
namespace {

using Columns = std::map<int, std::string>;

// The columns of `row` that hold a value.
Columns filled(const fieldtyp& row) {
  Columns out;
  for (int c = 1; c <= 31; ++c) {
    if (c != 29 && !row[c].empty()) out[c] = row[c];
  }
  return out;
}

// A line of 31 quoted values "c1" to "c31" with the flag `flag` bare in
// column 29, followed by `tail`.
std::string fullLine(const std::string& flag, const std::string& tail = "") {
  std::string line;
  for (int c = 1; c <= 31; ++c) {
    if (c > 1) line += ",";
    line += c == 29 ? flag : "\"c" + std::to_string(c) + "\"";
  }
  return line + tail;
}

Columns allColumns() {
  Columns out;
  for (int c = 1; c <= 31; ++c) {
    if (c != 29) out[c] = "c" + std::to_string(c);
  }
  return out;
}

struct ReaderCase {
  std::string name;
  std::string line;
  Columns columns;
  std::string rest;  // what the line holds after column 31
};

class RowReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(RowReaderTest, ReadsTheColumns) {
  const ReaderCase& c = GetParam();
  std::string line = c.line;
  fieldtyp row;
  GetFields(line, row);
  EXPECT_EQ(filled(row), c.columns);
  EXPECT_EQ(line, c.rest);
}

std::vector<ReaderCase> readerCases() {
  std::string twentyEight;
  for (int c = 1; c <= 28; ++c) twentyEight += "\"c" + std::to_string(c) + "\",";
  Columns first28;
  for (int c = 1; c <= 28; ++c) first28[c] = "c" + std::to_string(c);
  Columns quotedFlag = first28;
  quotedFlag[30] = "c30";
  quotedFlag[31] = "c31";
  Columns unquoted28 = first28;
  unquoted28.erase(28);
  unquoted28[30] = "x";
  unquoted28[31] = "y";
  std::string unquoted28Line;
  for (int c = 1; c <= 27; ++c) unquoted28Line += "\"c" + std::to_string(c) + "\",";
  unquoted28Line += "Q,1,\"x\",\"y\"";
  unquoted28[28] = "Q";

  return {
      {"WorkedExample",
       "\"Smith\",\"\",\"Main St, 5\",,\"Oslo\"",
       {{1, "Smith"}, {3, "Main St, 5"}, {5, "Oslo"}},
       ""},
      {"EmptyLine", "", {}, ""},
      {"FullLine", fullLine("1"), allColumns(), ""},
      {"NothingAfterColumn31IsRead", fullLine("1", ",\"surplus\",\"more\""), allColumns(),
       ",\"surplus\",\"more\""},
      {"LetterFlag", fullLine("X"), allColumns(), ""},
      {"TwoQuotesAndCommaAreAnEmptyColumn", "\"\",\"b\"", {{2, "b"}}, ""},
      {"CommaInsideQuotes", "\"a,b\",\"c\"", {{1, "a,b"}, {2, "c"}}, ""},
      // A doubled quote is one literal quote; nothing shifts.
      {"DoubledQuote", "\"a\"\"b\",\"c\"", {{1, "a\"b"}, {2, "c"}}, ""},
      {"OnlyADoubledQuote", "\"\"\"\",\"c\"", {{1, "\""}, {2, "c"}}, ""},
      // An unquoted name runs to the next comma and empties nothing after it.
      {"UnquotedName", "\"a\",Bob Smith,\"c\"", {{1, "a"}, {2, "Bob Smith"}, {3, "c"}}, ""},
      {"UnquotedWithQuoteInside", "ab\"c,\"d\"", {{1, "ab\"c"}, {2, "d"}}, ""},
      {"UnquotedOneCharacterInColumn28", unquoted28Line, unquoted28, ""},
      // A quoted flag no longer empties columns 30 and 31.
      {"QuotedFlag", twentyEight + "\"1\",\"c30\",\"c31\"", quotedFlag, ""},
      {"EndsJustAfterOpeningQuote", "\"a\",\"", {{1, "a"}}, ""},
      {"MissingClosingQuoteTakesTheRest", "\"a\",\"bc,d", {{1, "a"}, {2, "bc,d"}}, ""},
      {"TextAfterClosingQuoteBelongsToTheField", "\"a\"x y,\"b\"", {{1, "ax y"}, {2, "b"}}, ""},
      {"EmptyUnquotedColumns", ",,\"c\"", {{3, "c"}}, ""},
      {"BytesKeptAsTheyAre",
       std::string("\"M\xFCller\",\"a\0b\",\"\x1A\"", 18),
       {{1, "M\xFCller"}, {2, std::string("a\0b", 3)}, {3, "\x1A"}},
       ""},
      {"SpaceBeforeQuoteIsUnquoted", " \"a\",\"b\"", {{1, " \"a\""}, {2, "b"}}, ""},
      {"LineFeedsInsideAValueAreKept", "\"one\ntwo\",\"\n\"", {{1, "one\ntwo"}, {2, "\n"}}, ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Lines, RowReaderTest, ::testing::ValuesIn(readerCases()),
                         [](const auto& info) { return info.param.name; });

TEST(RowReaderTest, AValueIsHeldInRoomOfItsOwnSize) {
  std::string big((3 << 20) + 1, 'v');
  std::string line = "\"a\",\"" + big + "\",\"c\"";
  fieldtyp row;
  GetFields(line, row);
  EXPECT_EQ(row[2], big);
  // Built up by doubling it would hold up to twice its size.
  EXPECT_LE(row[2].capacity(), big.size() + 2);
  EXPECT_EQ(row[3], "c");
}

TEST(RowReaderTest, ColumnsWithoutAValueKeepWhatTheyHeld) {
  fieldtyp row;
  row[2] = "kept";
  row[31] = "kept too";
  std::string line = "\"a\",\"\",\"c\"";
  GetFields(line, row);
  EXPECT_EQ(filled(row), (Columns{{1, "a"}, {2, "kept"}, {3, "c"}, {31, "kept too"}}));
}

// Columns 1 to 31 of `row` as the Python side writes them: hex, "-" for
// empty; column 29, which the row does not keep, as `flag`.
std::string fieldsInHex(const fieldtyp& row, const std::string& flag) {
  std::string out;
  for (int c = 1; c <= 31; ++c) {
    if (c > 1) out += " ";
    out += c == 29 ? flag : testing::hex(row[c]);
  }
  return out;
}

// The 29th of the blank-separated words of `fields`.
std::string flagOf(const std::string& fields) {
  std::istringstream words(fields);
  std::string w;
  for (int k = 0; k < 29; ++k) words >> w;
  return w;
}

// The reader, and the reference reader that the tests and fuzzers hold the
// engine to, against Python's csv module on many random lines: every one of
// the 31 columns must hold what csv.reader gives for that field.
TEST(RowReaderTest, AgreesWithPythonCsvOnRandomLines) {
  if (!testing::pythonCsvAvailable()) GTEST_SKIP() << "no Python";
  std::mt19937 random(20261211);
  const std::string alphabet = std::string("\"\",,,ab x\xE9", 10) + std::string(1, '\0');
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    std::uniform_int_distribution<int> length(0, 60);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string line;
    for (int n = length(random); n > 0; --n) line += alphabet[pick(random)];
    lines.push_back(line);
  }
  std::vector<std::string> wanted = testing::pythonCsvFields(lines);
  ASSERT_EQ(wanted.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    fieldtyp row;
    GetFields(line, row);
    EXPECT_EQ(fieldsInHex(row, flagOf(wanted[i])), wanted[i]) << "line: " << lines[i];
    std::vector<std::string> reference = testing::referenceFields(lines[i]);
    reference.resize(31);
    std::string referenceInHex;
    for (std::size_t c = 0; c < 31; ++c) {
      referenceInHex += (c > 0 ? " " : "") + testing::hex(reference[c]);
    }
    EXPECT_EQ(referenceInHex, wanted[i]) << "reference, line: " << lines[i];
  }
}

}  // namespace
}  // namespace cardwharf
