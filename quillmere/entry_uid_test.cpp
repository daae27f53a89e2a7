/*
 * Checks the entry identifiers. 20 000 random UUIDs must be well formed, carry version 4 and the
 * variant bits, and never repeat. legacyUid must give fixed values for three cases, change with
 * each of its four parts and keep the parts apart. isUid must accept only a lower-case UUID.
 */
#include "quillmere/entry_uid.h"

#include <gtest/gtest.h>

#include <set>

namespace cardwharf::quillmere {
namespace {

TEST(EntryUidTest, RandomUidsAreVersion4AndDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    std::string uid = randomUid().value();
    ASSERT_TRUE(isUid(uid)) << uid;
    // Index 14 opens the third group, which holds the version, and index 19 opens the fourth,
    // which holds the variant.
    ASSERT_EQ(uid[14], '4') << uid;                                          // the version
    ASSERT_NE(std::string("89ab").find(uid[19]), std::string::npos) << uid;  // the variant
    ASSERT_TRUE(seen.insert(uid).second) << uid;
  }
}

// The expected values come from Python's uuid.uuid5 with the namespace
// 5952338e-0f22-4954-90b3-81cca3523108 and the name made of the four parts,
// each as its length in bytes, ":" and its UTF-8 text.
struct LegacyCase {
  const char* label;
  const char* account;
  const char* book;
  std::int64_t entry;
  const char* name;
  const char* uid;
};

class LegacyUidTest : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyUidTest, IsTheNameBasedUuidOfTheEntry) {
  const LegacyCase& c = GetParam();
  EXPECT_EQ(legacyUid(c.account, c.book, c.entry, c.name).value(), c.uid);
}

// Each part's length is counted in bytes, so the Accented name's UTF-8 characters of two bytes
// each count twice.
INSTANTIATE_TEST_SUITE_P(
    Entries, LegacyUidTest,
    ::testing::Values(LegacyCase{.label = "Plain",
                                 .account = "ann",
                                 .book = "from Schedule+",
                                 .entry = 1,
                                 .name = "Anna Berglund",
                                 .uid = "e2c8e383-17b3-59ea-93dc-0b5fbaa87d29"},
                      LegacyCase{.label = "Accented",
                                 .account = "root",
                                 .book = "from Schedule+",
                                 .entry = 42,
                                 .name = "J\xC3\xBCrgen M\xC3\xBCller",
                                 .uid = "14223373-26e0-5f18-9596-98d542e7a86e"},
                      LegacyCase{.label = "Empty",
                                 .account = "",
                                 .book = "",
                                 .entry = 0,
                                 .name = "",
                                 .uid = "d9dad474-7841-55f7-9e6d-0f0925e143c0"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EntryUidTest, LegacyUidsDifferWithEachPart) {
  std::string base = legacyUid("ann", "b", 1, "x").value();
  EXPECT_NE(legacyUid("bob", "b", 1, "x").value(), base);
  EXPECT_NE(legacyUid("ann", "c", 1, "x").value(), base);
  EXPECT_NE(legacyUid("ann", "b", 2, "x").value(), base);
  EXPECT_NE(legacyUid("ann", "b", 1, "y").value(), base);
  // The parts cannot run into each other.
  EXPECT_NE(legacyUid("an", "nb", 1, "x").value(), legacyUid("ann", "b", 1, "x").value());
}

TEST(EntryUidTest, OnlyLowerCaseUuidsAreUids) {
  EXPECT_TRUE(isUid("0f1e2d3c-4b5a-4697-8877-665544332211"));
  // Each of these fails exactly one rule: it is empty, upper case, 35 characters long, has a digit
  // where a dash belongs, has characters that are not hex, or ends in a g.
  for (const char* text :
       {"", "0F1E2D3C-4B5A-4697-8877-665544332211", "0f1e2d3c-4b5a-4697-8877-66554433221",
        "0f1e2d3c04b5a-4697-8877-665544332211", "../../../../etc/passwd-0000-0000-000000",
        "0f1e2d3c-4b5a-4697-8877-66554433221g"}) {
    EXPECT_FALSE(isUid(text)) << text;
  }
}

}  // namespace
}  // namespace cardwharf::quillmere
