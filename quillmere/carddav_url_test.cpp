#include "quillmere/carddav_url.h"

#include <gtest/gtest.h>

namespace cardwharf::quillmere {
namespace {

struct UrlCase {
  const char* name;
  const char* url;
  const char* refusal;  // nullptr: taken; "" : parsed and allowed
  const char* origin;
  const char* path;
};

class ServerUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ServerUrlTest, IsTakenOrRefusedWithItsReason) {
  const UrlCase& c = GetParam();
  std::string problem;
  std::optional<ServerUrl> url = parseServerUrl(c.url, &problem);
  if (c.origin == nullptr) {
    EXPECT_FALSE(url);
    EXPECT_EQ(problem, c.refusal);
    return;
  }
  ASSERT_TRUE(url) << problem;
  EXPECT_EQ(url->origin(), c.origin);
  EXPECT_EQ(url->path, c.path);
  EXPECT_EQ(refusalOf(*url), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ServerUrlTest,
    ::testing::Values(
        UrlCase{"Https", "https://cloud.example.org/remote.php/dav/", "",
                "https://cloud.example.org", "/remote.php/dav/"},
        UrlCase{"HttpsWithPortAndNoPath", "https://Dav.Example.org:8443", "",
                "https://dav.example.org:8443", "/"},
        UrlCase{"HttpToLoopback", "http://127.0.0.1:5232/ann/", "", "http://127.0.0.1:5232",
                "/ann/"},
        UrlCase{"HttpToLocalhost", "http://localhost:5232/", "", "http://localhost:5232", "/"},
        UrlCase{"HttpToIpv6Loopback", "http://[::1]:5232/", "", "http://[::1]:5232", "/"},
        UrlCase{"HttpToAnotherMachine", "http://dav.example.org/",
                "plain http: is refused for dav.example.org: the password and the contacts would "
                "cross the network unencrypted; use https:",
                "http://dav.example.org", "/"},
        UrlCase{"HttpToAnotherLoopbackAddress", "http://127.0.0.2/",
                "plain http: is refused for 127.0.0.2: the password and the contacts would cross "
                "the network unencrypted; use https:",
                "http://127.0.0.2", "/"},
        UrlCase{"HttpToALocalhostLookalike", "http://localhost.example.org/",
                "plain http: is refused for localhost.example.org: the password and the contacts "
                "would cross the network unencrypted; use https:",
                "http://localhost.example.org", "/"},
        UrlCase{"OtherScheme", "ftp://dav.example.org/", "it is not an http: or https: address",
                nullptr, nullptr},
        UrlCase{"PasswordInTheUrl", "https://ann:secret@dav.example.org/",
                "it carries a user name or password (give the user with --user; the password is "
                "never part of the command line)",
                nullptr, nullptr},
        UrlCase{"Query", "https://dav.example.org/?x=1",
                "it carries a query or fragment (?... or #...)", nullptr, nullptr},
        UrlCase{"NotAUrl", "contacts", "it is not a URL", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST(ServerUrl, ReferencesResolveAgainstTheirBase) {
  std::optional<ServerUrl> base = parseServerUrl("https://dav.example.org:8443/ann/", nullptr);
  ASSERT_TRUE(base);
  EXPECT_EQ(resolveReference(*base, "/ann/contacts/")->text,
            "https://dav.example.org:8443/ann/contacts/");
  EXPECT_EQ(resolveReference(*base, "contacts/x.vcf")->text,
            "https://dav.example.org:8443/ann/contacts/x.vcf");
  EXPECT_EQ(resolveReference(*base, "http://other.example.org/p/")->text,
            "http://other.example.org/p/");
  EXPECT_EQ(decodedPath("/ann/from%20Schedule%2B/a%2fb%zz%4"), "/ann/from Schedule+/a/b%zz%4");
}

}  // namespace
}  // namespace cardwharf::quillmere
