/*
 * Checks LineBreakFilter against fixed cases and against the byte-at-a-time machine that
 * referenceCleaning gives. filterInBlocks feeds one filter in blocks whose sizes a callable
 * chooses, joins what it writes and then reads whether a quoted value is left open and where it
 * began; filterWhole is the one-block case. Every table case checks the text, the open state and
 * the opening line, checks that the reference agrees, and checks that the cleaned text cleans to
 * itself. The random test draws three kinds of export and block sizes from 1 to 70, so line
 * breaks, quote pairs and CR LF pairs fall across block ends at any offset.
 */
#include "convert/cleaner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert/testing/reference_cleaner.h"

namespace cardwharf {
namespace {

using testing::referenceCleaning;

// What one filtering gives: the bytes written in all blocks, and the filter's answers after the
// last block. openingLine is read even when no value is open, but the tests compare it only when
// inside is true.
struct Filtered {
  std::string text;
  bool inside = false;
  std::uint64_t openingLine = 0;
};

// Feeds `in` to one filter in blocks of the sizes `blocks` gives in turn.
template <typename BlockSize>
Filtered filterInBlocks(const std::string& in, BlockSize blocks) {
  LineBreakFilter filter;
  Filtered result;
  std::string out;
  // The last block is cut to what is left, so a size callable may return more than remains. For an
  // empty input the loop never runs, and the filter's untouched state is read.
  for (std::size_t at = 0; at < in.size();) {
    std::size_t n = std::min<std::size_t>(blocks(), in.size() - at);
    // The buffer is grown to the room filter requires, twice n for a block made only of lone
    // record ends, and then cut to the count filter gives. The same string serves every block.
    out.resize(LineBreakFilter::outputRoom(n));
    out.resize(filter.filter(in.data() + at, n, out.data()));
    result.text += out;
    at += n;
  }
  result.inside = filter.insideQuotedValue();
  result.openingLine = filter.openingLine();
  return result;
}

Filtered filterWhole(const std::string& in) {
  // A single block of the whole input: the callable's first answer already covers everything that
  // is left.
  return filterInBlocks(in, [&] { return in.size(); });
}

struct CleanerCase {
  const char* name;
  std::string in;
  std::string out;
  std::uint64_t unclosedFromLine;  // 0: every quoted value is closed
};

class CleanerTest : public ::testing::TestWithParam<CleanerCase> {};

TEST_P(CleanerTest, PutsEveryRecordOnOneLine) {
  const CleanerCase& c = GetParam();
  Filtered got = filterWhole(c.in);
  EXPECT_EQ(got.text, c.out);
  // A case's unclosedFromLine of 0 means closed, so inside must be true exactly when the case
  // names a line.
  EXPECT_EQ(got.inside, c.unclosedFromLine != 0);
  if (got.inside) {
    EXPECT_EQ(got.openingLine, c.unclosedFromLine);
  }
  // Each case is checked against the reference too, so the table also pins the byte-at-a-time
  // machine that the random test trusts.
  EXPECT_EQ(referenceCleaning(c.in).text, c.out);
  EXPECT_EQ(referenceCleaning(c.in).unclosedFromLine, c.unclosedFromLine);
  // The intermediate file cleans to itself.
  EXPECT_EQ(filterWhole(c.out).text, c.out);
}

// Sixteen bytes of an ordinary record, so that cases reach the block path.
const std::string kSixteen = "\"ab\",\"cd\",\"ef\",x";

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanerTest,
    ::testing::Values(
        CleanerCase{.name = "Empty", .in = "", .out = "", .unclosedFromLine = 0},
        CleanerCase{.name = "CrLfInsideBecomesOneLineFeed",
                    .in = "\"a\r\nb\"\r\n",
                    .out = "\"a\nb\"\r\n",
                    .unclosedFromLine = 0},
        CleanerCase{
            .name = "LoneCrInside", .in = "\"a\rb\"", .out = "\"a\nb\"", .unclosedFromLine = 0},
        CleanerCase{
            .name = "LoneLfInside", .in = "\"a\nb\"", .out = "\"a\nb\"", .unclosedFromLine = 0},
        CleanerCase{.name = "RecordEndsBecomeCrLf",
                    .in = "a\r\nb\rc\nd",
                    .out = "a\r\nb\r\nc\r\nd",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "LfThenCrAreTwoRecordEnds",
                    .in = "a\n\rb",
                    .out = "a\r\n\r\nb",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "BlankLinesStay",
                    .in = "a\r\n\r\n\nb",
                    .out = "a\r\n\r\n\r\nb",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "DoubledQuoteStaysInside",
                    .in = "\"a\"\"\r\nb\"\r\n",
                    .out = "\"a\"\"\nb\"\r\n",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "QuoteAfterCommaOpens",
                    .in = "x,\"a\r\nb\"\r\n",
                    .out = "x,\"a\nb\"\r\n",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "QuoteInPlainTextIsOrdinary",
                    .in = "5'10\" tall,\"x\"\r\nnext\r\n",
                    .out = "5'10\" tall,\"x\"\r\nnext\r\n",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "QuoteAfterBlankIsOrdinary",
                    .in = "x, \"a\r\nb\"\r\n",
                    .out = "x, \"a\r\nb\"\r\n",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "TextAfterClosingQuoteIsPlain",
                    .in = "\"a\"b\"c\r\nd\r\n",
                    .out = "\"a\"b\"c\r\nd\r\n",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "EndsInsideAnOpenQuote",
                    .in = "h\r\nx,\"open\r\nrest",
                    .out = "h\r\nx,\"open\nrest",
                    .unclosedFromLine = 2},
        CleanerCase{.name = "OpenQuoteAfterAPairStaysWhereItBegan",
                    .in = "h\r\n\"a\r\n\"\"\r\nb",
                    .out = "h\r\n\"a\n\"\"\nb",
                    .unclosedFromLine = 2},
        CleanerCase{.name = "OpeningLineCountsBreaksInsideQuotes",
                    .in = "\"a\r\nb\"\n\r\n\"c\rd",
                    .out = "\"a\nb\"\r\n\r\n\"c\nd",
                    .unclosedFromLine = 4},
        CleanerCase{.name = "ApostropheIsOrdinary",
                    .in = "'a\r\nb'\r\n",
                    .out = "'a\r\nb'\r\n",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "CtrlZAndNulAreCopied",
                    .in = std::string("\x1A\0\"\x1A\r\n\0\"", 8),
                    .out = std::string("\x1A\0\"\x1A\r\n\0\"", 8),
                    .unclosedFromLine = 0},
        CleanerCase{.name = "QuotesAlwaysWritten",
                    .in = "\"\"\"\"",
                    .out = "\"\"\"\"",
                    .unclosedFromLine = 0},
        // The same rules across the sixteen-byte blocks.
        CleanerCase{.name = "BreakInsideAfterAFullBlock",
                    .in = kSixteen + ",\"a\r\nb\"\r\n" + kSixteen,
                    .out = kSixteen + ",\"a\nb\"\r\n" + kSixteen,
                    .unclosedFromLine = 0},
        CleanerCase{.name = "StrayQuoteInAFullBlock",
                    .in = "ab\"cdefghijklmnop\r\n" + kSixteen + "\r\n",
                    .out = "ab\"cdefghijklmnop\r\n" + kSixteen + "\r\n",
                    .unclosedFromLine = 0},
        CleanerCase{.name = "ValueOpenAcrossBlocks",
                    .in = kSixteen + ",\"" + std::string(40, 'v') + "\r\nz",
                    .out = kSixteen + ",\"" + std::string(40, 'v') + "\nz",
                    .unclosedFromLine = 1},
        CleanerCase{.name = "DoubledQuoteAcrossABlockEnd",
                    .in = "\"" + std::string(14, 'v') + "\"\"\r\n" + std::string(20, 'w'),
                    .out = "\"" + std::string(14, 'v') + "\"\"\n" + std::string(20, 'w'),
                    .unclosedFromLine = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Random exports: bytes from an alphabet rich in quotes, commas and line
// breaks, and records of quoted and plain fields with breaks inside values.
std::string randomExport(std::mt19937& random) {
  // Picks one of three generators with equal odds: the quote-heavy alphabet, any byte at all, or
  // records built from whole values.
  std::uniform_int_distribution<int> kind(0, 2);
  std::string in;
  switch (kind(random)) {
    case 0: {
      // The length is given because the literal holds a NUL, at which a plain C string would end.
      // Quotes and line breaks are listed several times, so they are drawn more often than the
      // other bytes.
      const std::string alphabet("\"\"\",,\r\n\r\nab \x1A\0\xFF", 14);
      std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
      // From none to 300 bytes, so the empty export is drawn as well.
      for (int n = std::uniform_int_distribution<int>(0, 300)(random); n > 0; --n) {
        in += alphabet[pick(random)];
      }
      break;
    }
    case 1: {
      // Any byte value, NUL included, so CR, LF, quote and comma land at random places.
      std::uniform_int_distribution<int> byte(0, 255);
      for (int n = std::uniform_int_distribution<int>(0, 300)(random); n > 0; --n) {
        in += static_cast<char>(byte(random));
      }
      break;
    }
    default: {
      // Fields as an export would hold them: quoted values with a comma, a doubled quote and each
      // kind of line break inside, plain values with a stray quote, and a closed quote followed by
      // text.
      const std::vector<std::string> values = {
          "\"Smith\"",  "\"\"",      "\"a, b\"",         "\"two\r\nlines\"", "\"say \"\"hi\"\"\"",
          "plain",      "",          "5'10\"",           "\"x\"y",           "\"lone\rcr\"",
          "\"lf\nin\"", "\xE9t\xE9", "\"M\xC3\xBCller\""};
      std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
      // CR LF is listed twice, so half the records end with it and a quarter each with LF and with
      // a lone CR.
      const std::vector<std::string> ends = {"\r\n", "\r\n", "\n", "\r"};
      std::uniform_int_distribution<std::size_t> end(0, ends.size() - 1);
      // From none to eight records. Each field is followed by a comma, so every record ends in an
      // empty last field before its record end.
      for (int r = std::uniform_int_distribution<int>(0, 8)(random); r > 0; --r) {
        for (int f = std::uniform_int_distribution<int>(1, 12)(random); f > 0; --f) {
          in += values[pick(random)] + ",";
        }
        in += ends[end(random)];
      }
    }
  }
  return in;
}

// The filter, fed in blocks of random sizes, must write exactly the bytes of
// the byte-at-a-time machine, and agree with it on an open quoted value.
TEST(CleanerTest, BlocksGiveWhatTheByteMachineGives) {
  // A fixed seed, so a failing round can be found again by the number that the assertion prints.
  std::mt19937 random(1211);
  for (int round = 0; round < 3000; ++round) {
    std::string in = randomExport(random);
    testing::ReferenceCleaning want = referenceCleaning(in);
    // Sizes reach both below and above sixteen bytes, so the block path meets block ends at every
    // offset within a step.
    std::uniform_int_distribution<std::size_t> block(1, 70);
    Filtered got = filterInBlocks(in, [&] { return block(random); });
    ASSERT_EQ(got.text, want.text) << "round " << round;
    ASSERT_EQ(got.inside, want.unclosedFromLine != 0) << "round " << round;
    if (got.inside) {
      ASSERT_EQ(got.openingLine, want.unclosedFromLine) << "round " << round;
    }
    // The same export in one block must give the same bytes, so the output never depends on how
    // the input is cut.
    ASSERT_EQ(filterWhole(in).text, want.text) << "round " << round;
  }
}

// The state must carry over between calls, shown byte by byte on a quoted value that ends in one
// call and whose line break runs across two calls.
TEST(CleanerTest, StateCarriesAcrossBlocks) {
  LineBreakFilter filter;
  char out[16];
  // The quote follows a comma, so it opens a value. The four bytes pass unchanged and leave the
  // value open.
  EXPECT_EQ(filter.filter("x,\"a", 4, out), 4u);
  EXPECT_TRUE(filter.insideQuotedValue());
  // Inside the value the CR is written at once as one LF. The filter remembers the CR, so an LF at
  // the start of the next block is not counted as a second break.
  EXPECT_EQ(filter.filter("\r", 1, out), 1u);
  EXPECT_EQ(std::string(out, 1), "\n");
  // The quote then closes the value, and the CR, now outside quotes, is a record end written as CR
  // LF: three bytes in, three bytes out.
  EXPECT_EQ(filter.filter("\n\"\r", 3, out), 3u);  // the LF belongs to the CR before it
  EXPECT_EQ(std::string(out, 3), "\"\r\n");
  EXPECT_FALSE(filter.insideQuotedValue());
  // The CR before this LF has already written its CR LF, so the LF belongs to it and adds no byte,
  // even alone in its own block.
  EXPECT_EQ(filter.filter("\n", 1, out), 0u);
}

}  // namespace
}  // namespace cardwharf
