/*
 * Checks the export forms against exact expected output: JSON string escaping and one entry's
 * object, vCard text escaping and its count of dropped control characters, line folding, whole
 * cards in both versions, and the name chosen for FN. The table-driven suites name each generated
 * test after the case's own name field, and the display-name cases also look for that name in the
 * card entryVcard writes.
 */
#include "quillmere/export_formats.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cardwharf::quillmere {
namespace {

TEST(JsonTest, StringsAreEscapedAndNothingIsDropped) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "\"plain\""},
           {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
           {"\n\r\t", "\"\\n\\r\\t\""},
           {std::string("\0\x1A\x7F", 3), "\"\\u0000\\u001A\\u007F\""},
           {"M\xC3\xBCller \xF0\x9F\x98\x80", "\"M\xC3\xBCller \xF0\x9F\x98\x80\""},
           {"\xFC", "\"\\u00FC\""},            // not UTF-8
           {"a\xED\xA0\x80", "\"a\\uD800\""},  // an encoded lone surrogate
           // C1 controls and direction-setting characters, which a terminal obeys
           {"\xC2\x9B"
            "1m\xC2\x85",
            "\"\\u009B1m\\u0085\""},
           {"\xE2\x80\xAEtxt.exe\xD8\x9C", "\"\\u202Etxt.exe\\u061C\""},
       }) {
    // Streaming the input makes a failing case show its raw bytes.
    EXPECT_EQ(jsonString(c.in), c.out) << c.in;
  }
}

TEST(JsonTest, AnEntryIsOneObject) {
  StoredEntry e{1, "Ann", {{"Title", 1, "Dr."}, {"City", 1, "Oslo"}}};
  // Fields keep their stored order, and the kind is written as a bare number by std::to_string.
  EXPECT_EQ(entryJson(e),
            "{\"name\": \"Ann\", \"fields\": [{\"name\": \"Title\", \"kind\": 1, \"value\": "
            "\"Dr.\"}, {\"name\": \"City\", \"kind\": 1, \"value\": \"Oslo\"}]}");
}

TEST(VcardTest, TextValuesAreEscaped) {
  EXPECT_EQ(vcardText("a,b;c\\d"), "a\\,b\\;c\\\\d");
  // CR LF is one break because vcardText takes the LF along with the CR, so the first gap gives a
  // single \n.
  EXPECT_EQ(vcardText("one\r\ntwo\nthree\rfour"), "one\\ntwo\\nthree\\nfour");
}

struct CardTextCase {
  const char* name;
  std::string text;
  std::string card;
  std::size_t leftOut;
};

class CardTextTest : public ::testing::TestWithParam<CardTextCase> {};

TEST_P(CardTextTest, ControlCharactersOtherThanTabAndLineBreaksAreLeftOut) {
  // Starts at zero because vcardText only adds to the count.
  std::size_t leftOut = 0;
  EXPECT_EQ(vcardText(GetParam().text, &leftOut), GetParam().card);
  EXPECT_EQ(leftOut, GetParam().leftOut);
}

// C0Controls is 13 bytes: NUL, ESC, VT, FF and BEL are dropped (5), while "[2J" is printable and
// stays. C1BytesThatAreNotUtf8 reads 0x90 and 0x9D as the code points of those values, which are
// controls, so 2 are counted. 0xFC is re-encoded as 0xC0|(0xFC>>6) = 0xC3 and 0x80|(0xFC&0x3F) =
// 0xBC. Direction characters stay in a card, unlike in jsonString.
INSTANTIATE_TEST_SUITE_P(
    Values, CardTextTest,
    ::testing::Values(
        CardTextCase{.name = "TabStays", .text = "a\tb", .card = "a\tb", .leftOut = 0},
        CardTextCase{.name = "LineBreaks",
                     .text = "a\r\n\r\nb\rc\n",
                     .card = "a\\n\\nb\\nc\\n",
                     .leftOut = 0},
        CardTextCase{.name = "C0Controls",
                     .text = std::string("N\0U\x1b[2JL\vV\fF\x07", 13),
                     .card = "NU[2JLVF",
                     .leftOut = 5},
        CardTextCase{.name = "Delete", .text = "a\x7F", .card = "a", .leftOut = 1},
        CardTextCase{
            .name = "C1Controls", .text = "\xC2\x90x\xC2\x9By\xC2\x9D", .card = "xy", .leftOut = 3},
        CardTextCase{
            .name = "C1BytesThatAreNotUtf8", .text = "\x90x\x9D", .card = "x", .leftOut = 2},
        CardTextCase{.name = "OtherBytesThatAreNotUtf8",
                     .text = "M\xFCller",
                     .card = "M\xC3\xBCller",
                     .leftOut = 0},
        CardTextCase{.name = "DirectionCharactersAreText",
                     .text = "\xE2\x80\xAE",
                     .card = "\xE2\x80\xAE",
                     .leftOut = 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The count of 4 comes from the name's ESC (counted once, from entry.name, not again for FN),
// First Name's ESC via N, the BEL in the office number via TEL, and the VT in Comments via NOTE.
// The newline becomes \n and is not counted.
TEST(VcardTest, ACardCountsWhatItsValuesLeftOut) {
  StoredEntry e{1,
                "Ann\x1b Smith",
                {{"First Name", 1, "Ann\x1b"},
                 {"Office Phone Number", 1, "+47\x07 1"},
                 {"Comments", 1, "one\ntwo\x0b"}}};
  std::size_t leftOut = 0;
  std::string card = entryVcard(e, VcardVersion::v4, &leftOut);
  EXPECT_EQ(leftOut, 4u);
  EXPECT_NE(card.find("FN:Ann Smith\r\n"), std::string::npos) << card;
  EXPECT_NE(card.find("NOTE:one\\ntwo\r\n"), std::string::npos) << card;
}

// "NOTE:" plus 80 three-octet groups is 245 octets. Octet 75 is the second byte of a two-octet
// character, so the first cut backs up to 74.
TEST(VcardTest, LongLinesAreFoldedAtOctetsNeverInsideACharacter) {
  std::string line = "NOTE:";
  for (int i = 0; i < 80; ++i)
    line +=
        "\xC3\xBC"
        "a";  // two-octet and one-octet characters
  std::string folded = foldLine(line);
  ASSERT_EQ(folded.substr(folded.size() - 2), "\r\n");
  std::string unfolded;
  std::istringstream lines(folded);
  std::string physical;
  bool first = true;
  std::size_t start = 0;
  while (start < folded.size()) {
    std::size_t end = folded.find("\r\n", start);
    physical = folded.substr(start, end - start);
    EXPECT_LE(physical.size(), 75u);
    // Each continuation line starts with the space that foldLine added, which unfolding removes.
    if (!first) {
      ASSERT_EQ(physical[0], ' ');
      physical.erase(0, 1);
    }
    // No line starts inside a UTF-8 sequence.
    ASSERT_FALSE(!physical.empty() && (static_cast<unsigned char>(physical[0]) & 0xC0) == 0x80);
    unfolded += physical;
    first = false;
    start = end + 2;
  }
  // Joining the pieces gives back the input, so folding loses and adds nothing. A short line only
  // gains CRLF.
  EXPECT_EQ(unfolded, line);
  EXPECT_EQ(foldLine("FN:Ann"), "FN:Ann\r\n");
}

// Phone Number equals the office number and is skipped, the empty cell number gets no TEL, and the
// empty State leaves an empty ADR slot. The ";" in Organization and the "," in Title are escaped.
TEST(VcardTest, AnEntryBecomesACard) {
  StoredEntry e{1,
                "Ann Smith",
                {{"Title", 1, "Sales, North"},
                 {"First Name", 1, "Ann"},
                 {"Last Name", 1, "Smith"},
                 {"Organization", 1, "Acme; Ltd"},
                 {"Department", 1, "Sales"},
                 {"Address", 1, "1 Main St"},
                 {"City", 1, "Oslo"},
                 {"State", 1, ""},
                 {"ZIP Code", 1, "0150"},
                 {"Country", 1, "Norway"},
                 {"Office Phone Number", 1, "+47 1"},
                 {"Phone Number", 1, "+47 1"},
                 {"Fax Number", 1, "+47 2"},
                 {"Cellular Phone Number", 1, ""},
                 {"Home Phone Number", 1, "+47 3"},
                 {"Mail Stop", 1, "MS-7"},
                 {"Comments", 1, "Call\nlater"}},
                "0f1e2d3c-4b5a-4697-8877-665544332211",
                1700000000};  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(entryVcard(e),
            "BEGIN:VCARD\r\n"
            "VERSION:4.0\r\n"
            "PRODID:-//Cardwharf//quillmere//EN\r\n"
            "UID:urn:uuid:0f1e2d3c-4b5a-4697-8877-665544332211\r\n"
            "REV:20231114T221320Z\r\n"
            "FN:Ann Smith\r\n"
            "N:Smith;Ann;;;\r\n"
            "ORG:Acme\\; Ltd;Sales\r\n"
            "TITLE:Sales\\, North\r\n"
            "ADR;TYPE=work:;MS-7;1 Main St;Oslo;;0150;Norway\r\n"
            "TEL;VALUE=text;TYPE=work,voice:+47 1\r\n"
            "TEL;VALUE=text;TYPE=work,fax:+47 2\r\n"
            "TEL;VALUE=text;TYPE=home,voice:+47 3\r\n"
            "NOTE:Call\\nlater\r\n"
            "END:VCARD\r\n");
  // Version 3.0 differs only in VERSION, the extended REV form and TEL without VALUE=text.
  EXPECT_EQ(entryVcard(e, VcardVersion::v3),
            "BEGIN:VCARD\r\n"
            "VERSION:3.0\r\n"
            "PRODID:-//Cardwharf//quillmere//EN\r\n"
            "UID:urn:uuid:0f1e2d3c-4b5a-4697-8877-665544332211\r\n"
            "REV:2023-11-14T22:13:20Z\r\n"
            "FN:Ann Smith\r\n"
            "N:Smith;Ann;;;\r\n"
            "ORG:Acme\\; Ltd;Sales\r\n"
            "TITLE:Sales\\, North\r\n"
            "ADR;TYPE=work:;MS-7;1 Main St;Oslo;;0150;Norway\r\n"
            "TEL;TYPE=work,voice:+47 1\r\n"
            "TEL;TYPE=work,fax:+47 2\r\n"
            "TEL;TYPE=home,voice:+47 3\r\n"
            "NOTE:Call\\nlater\r\n"
            "END:VCARD\r\n");
}

// The name a card is shown by, for entries with and without one.
struct NameCase {
  const char* label;
  StoredEntry entry;
  std::string shown;
};

class DisplayNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayNameTest, IsNeverBlankNorPaddedWithBlanks) {
  EXPECT_EQ(displayName(GetParam().entry), GetParam().shown);
  std::string card = entryVcard(GetParam().entry);
  // FN carries vcardText of the display name, so the expected line is escaped the same way. The
  // leading CRLF ties the match to the start of a line.
  EXPECT_NE(card.find("\r\nFN:" + vcardText(GetParam().shown) + "\r\n"), std::string::npos) << card;
}

// The trimming cases keep inner blanks and keep a byte that is not UTF-8, since decodeUtf8 returns
// 0 for it and trimming stops there. In FirstPhoneInCardOrder the blank Organization is passed
// over, and kPhones puts Fax before Home whatever the field order. In NothingAtAll, 0x01 counts as
// blank, so the fallback text is used.
INSTANTIATE_TEST_SUITE_P(
    Entries, DisplayNameTest,
    ::testing::Values(
        NameCase{"Plain", {1, "Ann Smith", {}}, "Ann Smith"},
        NameCase{"NoLastName", {1, "Kim ", {{"First Name", 1, "Kim"}}}, "Kim"},
        NameCase{"NoFirstName", {1, " Okafor", {{"Last Name", 1, "Okafor"}}}, "Okafor"},
        NameCase{
            "BlanksOfEveryKind", {1, "\t\xC2\xA0Jo\xC3\xABl\xE3\x80\x80\r\n", {}}, "Jo\xC3\xABl"},
        NameCase{"BlanksInsideStay", {1, " Mary  Ann ", {}}, "Mary  Ann"},
        NameCase{"NotUtf8", {1, " M\xFCller ", {}}, "M\xFCller"},
        NameCase{"Organisation",
                 {1, " ", {{"Organization", 1, " Acme Ltd "}, {"Phone Number", 1, "+47 1"}}},
                 "Acme Ltd"},
        NameCase{"FirstPhoneInCardOrder",
                 {1,
                  "",
                  {{"Home Phone Number", 1, "+47 3"},
                   {"Organization", 1, " \t"},
                   {"Fax Number", 1, " +47 2"}}},
                 "+47 2"},
        NameCase{"NothingAtAll", {1, "  ", {{"Organization", 1, "\x01"}}}, "Unnamed contact"},
        NameCase{"NoFieldsAtAll", {1, "", {}}, "Unnamed contact"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace cardwharf::quillmere
