// Whole exports against Python's csv module: for random exports (quoted and
// plain values with commas, doubled quotes, stray quotes in plain text, CR,
// LF and CR LF inside and outside values, Windows-1252 and UTF-8 bytes), the
// entries that a real conversion stores are what csv.reader reads from the
// export file, with the heading line and the lines of 20 characters or fewer
// dropped, each value's line breaks written as LF, and the character-set
// rule applied. An export that ends inside a quoted value stores nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "addrbook/field_mapping.h"
#include "convert/testing/reference_cleaner.h"
#include "systemtest/whole_program.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using testing::TempDir;

// Reads each export named on the command line with csv.reader over the whole
// file, and prints what its entries must be: one line an entry, the entry's
// name and its field values in hex ("-" for empty).
const char* const kPythonReader = R"(
import csv, io, sys
cp1252 = []
for b in range(256):
    try:
        cp1252.append(bytes([b]).decode('cp1252'))
    except UnicodeDecodeError:
        cp1252.append(chr(b))
def charset(b):
    try:
        return b.decode('utf-8').encode('utf-8')
    except UnicodeDecodeError:
        return ''.join(cp1252[x] for x in b).encode('utf-8')
def hexed(b):
    return charset(b).hex() or '-'
columns = [int(c) for c in sys.argv[1].split(',')]
for path in sys.argv[2:]:
    data = open(path, 'rb').read()
    taken = []
    def lines():
        for line in io.StringIO(data.decode('latin-1'), newline=''):
            taken.append(line)
            yield line
    heading = True
    for fields in csv.reader(lines()):
        record = taken[:]
        taken.clear()
        # Its length on one line: its own characters, one LF for each line
        # break inside it.
        length = sum(len(l.rstrip('\r\n')) for l in record) + len(record) - 1
        if heading:
            heading = False
            continue
        if length <= 20:
            continue
        values = [f.encode('latin-1') for f in fields] + [b''] * 31
        values = [v.replace(b'\r\n', b'\n').replace(b'\r', b'\n') for v in values]
        name = values[15] + b' ' + values[23]
        print(path, hexed(name), ' '.join(hexed(values[c - 1]) for c in columns))
)";

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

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
  const char* python = "/usr/bin/python3";
  if (::access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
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

  std::string columns;
  for (const FieldMapping& f : kFieldMapping) {
    columns += (columns.empty() ? "" : ",") + std::to_string(f.column);
  }
  std::string script = dir.write("reader.py", kPythonReader);
  std::string command = std::string(python) + " " + script + " " + columns;
  for (const std::string& e : exports) command += " " + e;
  command += " > " + dir.file("expected.txt");
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::istringstream expected(testing::readFile(dir.file("expected.txt")));
  std::map<std::string, std::vector<std::string>> wanted;
  for (std::string line; std::getline(expected, line);) {
    std::size_t blank = line.find(' ');
    wanted[line.substr(0, blank)].push_back(line.substr(blank + 1));
  }

  std::size_t entries = 0;
  for (std::size_t i = 0; i < exports.size(); ++i) {
    std::string home = dir.file("home-closed" + std::to_string(i));
    std::vector<std::string> messages = testing::convertHere(exports[i], home);
    EXPECT_TRUE(messages.empty()) << exports[i] << ": " << messages.front();
    std::vector<std::string> got;
    for (const quillmere::StoredEntry& e : testing::storedEntries(home)) {
      std::string line = hex(e.name);
      for (const quillmere::StoredField& f : e.fields) line += " " + hex(f.value);
      got.push_back(line);
    }
    EXPECT_EQ(got, wanted[exports[i]]) << exports[i];
    entries += got.size();
  }
  EXPECT_GT(entries, 300u);
}

}  // namespace
}  // namespace cardwharf
