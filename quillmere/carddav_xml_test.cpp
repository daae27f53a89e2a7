#include "quillmere/carddav_xml.h"

#include <gtest/gtest.h>

namespace cardwharf::quillmere {
namespace {

// An answer as Radicale writes it: the default namespace, empty properties
// under a 404 propstat.
constexpr const char* kRadicale =
    R"(<?xml version='1.0' encoding='utf-8'?>
<multistatus xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav"><response><href>/ann/book1/</href><propstat><prop><getetag>"c1db"</getetag><resourcetype><CR:addressbook /><collection /></resourcetype><displayname>from Schedule+</displayname></prop><status>HTTP/1.1 200 OK</status></propstat></response><response><href>/ann/book1/0b4c.vcf</href><propstat><prop><getetag>"afa0"</getetag><resourcetype /></prop><status>HTTP/1.1 200 OK</status></propstat><propstat><prop><displayname /></prop><status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>)";

// As a SabreDAV server (Nextcloud) writes it: prefixes, a principal, a
// home, the vCard versions it takes.
constexpr const char* kSabre =
    R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns" xmlns:card="urn:ietf:params:xml:ns:carddav">
 <d:response>
  <d:href>/remote.php/dav/</d:href>
  <d:propstat>
   <d:prop>
    <d:resourcetype><d:collection/></d:resourcetype>
    <d:current-user-principal>
     <d:href>/remote.php/dav/principals/users/ann/</d:href>
    </d:current-user-principal>
    <card:addressbook-home-set>
      <d:href>/remote.php/dav/addressbooks/users/ann/</d:href>
    </card:addressbook-home-set>
    <card:supported-address-data>
     <card:address-data-type content-type="text/vcard" version="3.0"/>
     <card:address-data-type content-type="text/vcard" version="4.0"/>
     <card:address-data-type content-type="application/vcard+json" version="4.0"/>
    </card:supported-address-data>
   </d:prop>
   <d:status>HTTP/1.1 200 OK</d:status>
  </d:propstat>
 </d:response>
 <d:response>
  <d:href>/remote.php/dav/gone.vcf</d:href>
  <d:status>HTTP/1.1 404 Not Found</d:status>
 </d:response>
</d:multistatus>)";

TEST(Multistatus, RadicalesAnswerGivesTheBookAndItsCard) {
  std::optional<std::vector<DavResource>> r = parseMultistatus(kRadicale);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].href, "/ann/book1/");
  EXPECT_TRUE((*r)[0].addressBook);
  EXPECT_TRUE((*r)[0].collection);
  EXPECT_FALSE((*r)[0].calendar);
  EXPECT_EQ((*r)[0].displayName, "from Schedule+");
  EXPECT_EQ((*r)[0].etag, "\"c1db\"");
  EXPECT_EQ((*r)[1].href, "/ann/book1/0b4c.vcf");
  EXPECT_FALSE((*r)[1].collection);
  EXPECT_EQ((*r)[1].etag, "\"afa0\"");
  EXPECT_FALSE((*r)[1].displayName);  // given with 404 only
}

TEST(Multistatus, SabresAnswerGivesPrincipalHomeAndVersions) {
  std::optional<std::vector<DavResource>> r = parseMultistatus(kSabre);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].currentUserPrincipal, "/remote.php/dav/principals/users/ann/");
  EXPECT_EQ((*r)[0].addressBookHomes,
            std::vector<std::string>{"/remote.php/dav/addressbooks/users/ann/"});
  EXPECT_EQ((*r)[0].addressDataVersions, (std::vector<std::string>{"3.0", "4.0"}));
  EXPECT_EQ((*r)[1].status, 404);
}

struct BadCase {
  const char* name;
  const char* xml;
};

class MultistatusRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(MultistatusRefusal, GivesNothing) {
  EXPECT_FALSE(parseMultistatus(GetParam().xml));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MultistatusRefusal,
    ::testing::Values(
        BadCase{"Empty", ""}, BadCase{"Html", "<html><body>Log in</body></html>"},
        BadCase{"OtherNamespace", "<multistatus xmlns=\"urn:x\"><response/></multistatus>"},
        BadCase{"Cut", "<multistatus xmlns=\"DAV:\"><response><href>/a"},
        BadCase{"EntityExpansion",
                "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><multistatus xmlns=\"DAV:\"><response><href>"
                "&b;</href></response></multistatus>"},
        BadCase{"ExternalEntity",
                "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                "<multistatus xmlns=\"DAV:\"><response><href>&x;</href></response>"
                "</multistatus>"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(Multistatus, TheMkcolBodyCarriesTheNameEscaped) {
  std::string body = addressBookMkcol("Ann & Bob <Work>\x01");
  EXPECT_NE(body.find("<D:displayname>Ann &amp; Bob &lt;Work&gt;</D:displayname>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<C:addressbook/>"), std::string::npos);
}

}  // namespace
}  // namespace cardwharf::quillmere
