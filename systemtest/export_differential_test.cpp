// Whole exports against Python's csv module: for random exports (quoted and
// plain values with commas, doubled quotes, stray quotes in plain text, CR,
// LF and CR LF inside and outside values, Windows-1252 and UTF-8 bytes), the
// entries that a real conversion stores are what csv.reader reads from the
// export file, with the heading line and the lines of 20 characters or fewer
// dropped, each value's line breaks written as LF, and the character-set
// rule applied. An export that ends inside a quoted value stores nothing.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "addrbook/field_mapping.h"
#include "convert/testing/reference_cleaner.h"
#include "systemtest/whole_program.h"
#include "testing/python_csv.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using testing::TempDir;

// A random export: a heading, then records of quoted and plain values.
std::string randomExport(std::mt19937& random) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const std::vector<std::string> pieces = {"a",
                                           "Smith",
                                           " ",
                                           ",",
                                           "\"\"",
                                           "\r\n",
                                           "\r",
                                           "\n",
                                           "M\xFC",
                                           "\x80",
                                           "\x81",
                                           "\xC3\xBC",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "'",
                                           std::string("\0", 1),
                                           "5'10",
                                           "x"};
  const std::vector<std::string> plainPieces = {"a",           "Smith", " ", "M\xFC", "\xC3\xBC",
                                                "5'10\" tall", "\"",    "'", "x"};
  const std::vector<std::string> ends = {"\r\n", "\r\n", "\n", "\r"};
  auto quoted = [&] {
    std::string value = "\"";
    for (int n = pick(6); n > 0; --n) value += pieces[static_cast<std::size_t>(pick(18))];
    value += "\"";
    if (pick(8) == 0) value += "tail";  // text after the closing quote
    return value;
  };
  auto plain = [&] {
    std::string value = plainPieces[static_cast<std::size_t>(pick(6))];  // no quote first
    for (int n = pick(4); n > 0; --n) value += plainPieces[static_cast<std::size_t>(pick(9))];
    return value;
  };
  std::string text;
  for (int c = 1; c <= 31; ++c) text += (c > 1 ? ",\"H" : "\"H") + std::to_string(c) + "\"";
  text += "\r\n";
  for (int r = pick(40); r > 0; --r) {
    int columns = pick(10) == 0 ? 1 + pick(35) : 31;
    for (int c = 1; c <= columns; ++c) {
      if (c > 1) text += ",";
      if (c == 29) {
        text += std::to_string(pick(2));
        continue;
      }
      switch (pick(5)) {
        case 0:
          break;  // empty
        case 1:
          text += plain();
          break;
        default:
          text += quoted();
      }
    }
    text += ends[static_cast<std::size_t>(pick(4))];
  }
  return text;
}

TEST(ExportDifferentialTest, StoredEntriesAreWhatPythonsCsvReads) {
  if (!testing::pythonCsvAvailable()) GTEST_SKIP() << "no Python";
  TempDir dir;
  std::mt19937 random(20261212);
  std::vector<std::string> exports;
  int unclosed = 0;
  for (int i = 0; i < 40; ++i) {
    std::string text = randomExport(random);
    if (i % 8 == 7) text += "\"left open\r\nto the end";
    std::string path = dir.write("export" + std::to_string(i) + ".csv", text);
    if (std::uint64_t line = testing::referenceCleaning(text).unclosedFromLine; line != 0) {
      ++unclosed;
      std::string home = dir.file("home" + std::to_string(i));
      EXPECT_EQ(testing::convertHere(path, home),
                (std::vector<std::string>{"Unable to read import file: the quoted value that "
                                          "begins on line " +
                                          std::to_string(line) + " is not closed."}));
      EXPECT_TRUE(testing::storedEntries(home).empty()) << path;
      continue;
    }
    exports.push_back(path);
  }
  EXPECT_GE(unclosed, 5);
  ASSERT_GE(exports.size(), 20u);

  std::vector<int> columns;
  for (const FieldMapping& f : kFieldMapping) columns.push_back(f.column);
  std::map<std::string, std::vector<std::string>> wanted =
      testing::pythonCsvEntries(exports, columns);

  std::size_t entries = 0;
  for (std::size_t i = 0; i < exports.size(); ++i) {
    std::string home = dir.file("home-closed" + std::to_string(i));
    std::vector<std::string> messages = testing::convertHere(exports[i], home);
    EXPECT_TRUE(messages.empty()) << exports[i] << ": " << messages.front();
    std::vector<std::string> got;
    for (const quillmere::StoredEntry& e : testing::storedEntries(home)) {
      std::string line = testing::hex(e.name);
      for (const quillmere::StoredField& f : e.fields) line += " " + testing::hex(f.value);
      got.push_back(line);
    }
    EXPECT_EQ(got, wanted[exports[i]]) << exports[i];
    entries += got.size();
  }
  EXPECT_GT(entries, 300u);
}

}  // namespace
}  // namespace cardwharf
