/*
 * Checks visibleText against a table of cases, one parameterised test per case, named by its name
 * field. Cases sit on both sides of each escaped range. visibleWidth is checked on a plain name
 * and on an escape's output.
 */
#include "quillmere/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cardwharf::quillmere {
namespace {

struct VisibleCase {
  const char* name;
  std::string text;
  std::string shown;
};

class VisibleTextTest : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTextTest, ShowsWhatCouldDriveATerminalAsEscapes) {
  EXPECT_EQ(visibleText(GetParam().text), GetParam().shown);
}

// The NUL case is built with an explicit length of 6 so that the NUL byte stays in the text. The
// neighbour cases check that only the listed characters are escaped. The encoded surrogate and the
// overlong form must be escaped byte by byte, like any other invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextTest,
    ::testing::Values(VisibleCase{"Plain", "Ann M\xC3\xBCller \xE4\xBD\xA0 \xF0\x9F\x98\x80",
                                  "Ann M\xC3\xBCller \xE4\xBD\xA0 \xF0\x9F\x98\x80"},
                      VisibleCase{"Escape", "a\x1b[31mb", "a\\x1b[31mb"},
                      VisibleCase{"NulTabAndLineBreaks", std::string("\0\t\r\n\v\f", 6),
                                  "\\x00\\x09\\x0d\\x0a\\x0b\\x0c"},
                      VisibleCase{"Delete", "\x7F", "\\x7f"},
                      VisibleCase{"C1Controls", "\xC2\x80\xC2\x85\xC2\x90\xC2\x9B\xC2\x9D\xC2\x9F",
                                  "\\x80\\x85\\x90\\x9b\\x9d\\x9f"},
                      VisibleCase{"JustAfterTheC1Controls", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
                      VisibleCase{
                          "DirectionOverrides",
                          "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6"
                          "\xE2\x81\xA9",
                          "\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069"},
                      VisibleCase{"NeighboursOfTheDirectionCharacters",
                                  "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
                                  "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
                      VisibleCase{"BytesThatAreNotUtf8",
                                  "a\x9B"
                                  "b\xFF\xC3",
                                  "a\\x9bb\\xff\\xc3"},
                      VisibleCase{"AnEncodedSurrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
                      VisibleCase{"AnOverlongEscape", "\xC0\x9B", "\\xc0\\x9b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VisibleWidthTest, CountsCharacters) {
  EXPECT_EQ(visibleWidth("M\xC3\xBCller"), 6u);
  // The two input bytes become five printable characters, "a" followed by the four of the escape,
  // so the width is 5.
  EXPECT_EQ(visibleWidth(visibleText("a\x1b")), 5u);
}

}  // namespace
}  // namespace cardwharf::quillmere
