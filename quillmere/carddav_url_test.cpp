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
        UrlCase{.name = "Https",
                .url = "https://cloud.example.org/remote.php/dav/",
                .refusal = "",
                .origin = "https://cloud.example.org",
                .path = "/remote.php/dav/"},
        UrlCase{.name = "HttpsWithPortAndNoPath",
                .url = "https://Dav.Example.org:8443",
                .refusal = "",
                .origin = "https://dav.example.org:8443",
                .path = "/"},
        UrlCase{.name = "HttpToLoopback",
                .url = "http://127.0.0.1:5232/ann/",
                .refusal = "",
                .origin = "http://127.0.0.1:5232",
                .path = "/ann/"},
        UrlCase{.name = "HttpToLocalhost",
                .url = "http://localhost:5232/",
                .refusal = "",
                .origin = "http://localhost:5232",
                .path = "/"},
        UrlCase{.name = "HttpToIpv6Loopback",
                .url = "http://[::1]:5232/",
                .refusal = "",
                .origin = "http://[::1]:5232",
                .path = "/"},
        UrlCase{
            .name = "HttpToAnotherMachine",
            .url = "http://dav.example.org/",
            .refusal =
                "plain http: is refused for dav.example.org: the password and the contacts would "
                "cross the network unencrypted; use https:",
            .origin = "http://dav.example.org",
            .path = "/"},
        UrlCase{
            .name = "HttpToAnotherLoopbackAddress",
            .url = "http://127.0.0.2/",
            .refusal =
                "plain http: is refused for 127.0.0.2: the password and the contacts would cross "
                "the network unencrypted; use https:",
            .origin = "http://127.0.0.2",
            .path = "/"},
        UrlCase{
            .name = "HttpToALocalhostLookalike",
            .url = "http://localhost.example.org/",
            .refusal =
                "plain http: is refused for localhost.example.org: the password and the contacts "
                "would cross the network unencrypted; use https:",
            .origin = "http://localhost.example.org",
            .path = "/"},
        UrlCase{.name = "OtherScheme",
                .url = "ftp://dav.example.org/",
                .refusal = "it is not an http: or https: address",
                .origin = nullptr,
                .path = nullptr},
        UrlCase{
            .name = "PasswordInTheUrl",
            .url = "https://ann:secret@dav.example.org/",
            .refusal =
                "it carries a user name or password (give the user with --user; the password is "
                "never part of the command line)",
            .origin = nullptr,
            .path = nullptr},
        UrlCase{.name = "Query",
                .url = "https://dav.example.org/?x=1",
                .refusal = "it carries a query or fragment (?... or #...)",
                .origin = nullptr,
                .path = nullptr},
        UrlCase{.name = "NotAUrl",
                .url = "contacts",
                .refusal = "it is not a URL",
                .origin = nullptr,
                .path = nullptr}),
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
