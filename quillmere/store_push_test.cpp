// What the store remembers of pushed cards: in a table of its own, by the
// address book's URL and the entry's UUID.

#include <gtest/gtest.h>

#include "quillmere/store.h"
#include "quillmere/testing/store_check.h"
#include "testing/temp_dir.h"

namespace cardwharf::quillmere {
namespace {

std::int64_t userVersion(const std::string& path) {
  return testing::numberFrom(path, "PRAGMA user_version");
}

TEST(PushedCards, AreRememberedByAddressBookAndUidAndSurviveTheStoreClosing) {
  testing::TempDir dir;
  std::string path = dir.file("store.sqlite3");
  const std::string a = "https://dav.example.org/ann/a/", b = "https://dav.example.org/ann/b/";
  {
    auto store = Store::open(path, Store::Mode::readWrite);
    EXPECT_TRUE(store->pushedCards(a).empty());  // the table is made on demand
    store->rememberPushedCard(a, {"u1", "/ann/a/u1.vcf", "\"e1\"", "h1"});
    store->rememberPushedCard(a, {"u2", "/ann/a/u2.vcf", "\"e2\"", "h2"});
    store->rememberPushedCard(b, {"u1", "/ann/b/u1.vcf", "\"f1\"", "h1"});
    store->rememberPushedCard(a, {"u1", "/ann/a/u1.vcf", "\"e3\"", "h3"});  // replaces
  }
  auto store = Store::open(path, Store::Mode::update);
  std::vector<PushedCard> inA = store->pushedCards(a);
  ASSERT_EQ(inA.size(), 2u);
  std::sort(inA.begin(), inA.end(), [](auto& x, auto& y) { return x.uid < y.uid; });
  EXPECT_EQ(inA[0].uid, "u1");
  EXPECT_EQ(inA[0].etag, "\"e3\"");
  EXPECT_EQ(inA[0].cardHash, "h3");
  EXPECT_EQ(inA[1].href, "/ann/a/u2.vcf");
  ASSERT_EQ(store->pushedCards(b).size(), 1u);
  EXPECT_EQ(store->pushedCards(b)[0].etag, "\"f1\"");
  // The books and their schema are not touched.
  EXPECT_EQ(userVersion(path), Store::kSchemaVersion);
}

}  // namespace
}  // namespace cardwharf::quillmere
