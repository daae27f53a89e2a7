/*
 * Checks sameCard against one reference card and six variants of it. Two variants are written
 * differently but say the same; four each differ in one piece of content. Every case is checked
 * with the arguments both ways round, so the answer must not depend on their order.
 */
#include "quillmere/card_comparison.h"

#include <gtest/gtest.h>

namespace cardwharf::quillmere {
namespace {

// The reference holds an escaped comma in FN, an escaped ';' in ORG, empty trailing parts in N, a
// TYPE list beside VALUE, and a NOTE folded over two lines. Each of these is changed by some
// variant.
constexpr const char* kCard =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Cardwharf//quillmere//EN\r\n"
    "UID:urn:uuid:0b4c1f2e-1111-4222-8333-444455556666\r\nREV:20240101T000000Z\r\n"
    "FN:Ann\\, Smith\r\nN:Smith;Ann;;;\r\nORG:Acme\\; Ltd;Sales\r\n"
    "TEL;VALUE=text;TYPE=work,voice:+49 1\r\n"
    "NOTE:line one\\nline two with a very long text that will need folding becaus\r\n"
    " e it is longer than seventy-five\r\nEND:VCARD\r\n";

// name becomes the test's name; same is the answer sameCard must give.
struct ComparisonCase {
  const char* name;
  const char* other;
  bool same;
};

class CardComparison : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(CardComparison, SeesTheSameCardInAnyWriting) {
  EXPECT_EQ(sameCard(kCard, GetParam().other), GetParam().same);
  EXPECT_EQ(sameCard(GetParam().other, kCard), GetParam().same);
}

// ReorderedByTheServer moves lines and parameters. UnfoldedWithOtherCaseAndEscapes uses bare "\n"
// line breaks, lower-case names, an N without empty trailing parts, two separate TYPE parameters,
// "\N" for a newline and an unfolded NOTE. The false cases change one letter of FN, turn the
// escaped ';' of ORG into a separator, drop a TYPE value, and drop the NOTE line.
INSTANTIATE_TEST_SUITE_P(
    Cards, CardComparison,
    ::testing::Values(
        // As Radicale gives it back: lines and parameters in another order.
        ComparisonCase{
            .name = "ReorderedByTheServer",
            .other = "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Cardwharf//quillmere//EN\r\n"
                     "UID:urn:uuid:0b4c1f2e-1111-4222-8333-444455556666\r\nFN:Ann\\, Smith\r\n"
                     "N:Smith;Ann;;;\r\nNOTE:line one\\nline two with a very long text that "
                     "will need folding becaus\r\n e it is longer than seventy-five\r\n"
                     "ORG:Acme\\; Ltd;Sales\r\nREV:20240101T000000Z\r\n"
                     "TEL;TYPE=work,voice;VALUE=text:+49 1\r\nEND:VCARD\r\n",
            .same = true},
        ComparisonCase{
            .name = "UnfoldedWithOtherCaseAndEscapes",
            .other = "begin:VCARD\nversion:4.0\nprodid:-//Cardwharf//quillmere//EN\n"
                     "uid:urn:uuid:0b4c1f2e-1111-4222-8333-444455556666\n"
                     "rev:20240101T000000Z\nfn:Ann\\, Smith\nn:Smith;Ann\n"
                     "org:Acme\\; Ltd;Sales\ntel;type=VOICE;type=WORK;value=TEXT:+49 1\n"
                     "note:line one\\Nline two with a very long text that will need folding "
                     "because it is longer than seventy-five\nend:VCARD\n",
            .same = true},
        ComparisonCase{
            .name = "AValueChanged",
            .other = "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Cardwharf//quillmere//EN\r\n"
                     "UID:urn:uuid:0b4c1f2e-1111-4222-8333-444455556666\r\n"
                     "REV:20240101T000000Z\r\nFN:Ann\\, Smyth\r\nN:Smith;Ann;;;\r\n"
                     "ORG:Acme\\; Ltd;Sales\r\nTEL;VALUE=text;TYPE=work,voice:+49 1\r\n"
                     "NOTE:line one\\nline two with a very long text that will need folding "
                     "because it is longer than seventy-five\r\nEND:VCARD\r\n",
            .same = false},
        ComparisonCase{
            .name = "ASeparatorBecameText",
            .other = "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Cardwharf//quillmere//EN\r\n"
                     "UID:urn:uuid:0b4c1f2e-1111-4222-8333-444455556666\r\n"
                     "REV:20240101T000000Z\r\nFN:Ann\\, Smith\r\nN:Smith;Ann;;;\r\n"
                     "ORG:Acme;Ltd;Sales\r\nTEL;VALUE=text;TYPE=work,voice:+49 1\r\n"
                     "NOTE:line one\\nline two with a very long text that will need folding "
                     "because it is longer than seventy-five\r\nEND:VCARD\r\n",
            .same = false},
        ComparisonCase{
            .name = "ATypeLost",
            .other = "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Cardwharf//quillmere//EN\r\n"
                     "UID:urn:uuid:0b4c1f2e-1111-4222-8333-444455556666\r\n"
                     "REV:20240101T000000Z\r\nFN:Ann\\, Smith\r\nN:Smith;Ann;;;\r\n"
                     "ORG:Acme\\; Ltd;Sales\r\nTEL;VALUE=text;TYPE=voice:+49 1\r\n"
                     "NOTE:line one\\nline two with a very long text that will need folding "
                     "because it is longer than seventy-five\r\nEND:VCARD\r\n",
            .same = false},
        ComparisonCase{
            .name = "ALineMissing",
            .other = "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Cardwharf//quillmere//EN\r\n"
                     "UID:urn:uuid:0b4c1f2e-1111-4222-8333-444455556666\r\n"
                     "REV:20240101T000000Z\r\nFN:Ann\\, Smith\r\nN:Smith;Ann;;;\r\n"
                     "ORG:Acme\\; Ltd;Sales\r\nTEL;VALUE=text;TYPE=work,voice:+49 1\r\n"
                     "END:VCARD\r\n",
            .same = false}),
    [](const ::testing::TestParamInfo<ComparisonCase>& info) {
      // The case's name becomes the test name's suffix, which googletest allows to hold only
      // letters, digits and underscores.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace cardwharf::quillmere
