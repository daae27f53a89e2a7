// The HTTP client of the push against a real server (Radicale): requests
// without an answer are tried again and then given up with a sentence;
// addresses that are refused are never reached.

#include "quillmere/carddav_client.h"

#include <gtest/gtest.h>

#include "quillmere/carddav_xml.h"
#include "quillmere/testing/push_fixture.h"

namespace cardwharf {
namespace {

using quillmere::DavClient;
using quillmere::DavError;
using quillmere::DavSettings;
using quillmere::ServerUrl;

class DavClientTest : public testing::PushFixture {
 protected:
  DavSettings settings() {
    DavSettings s;
    s.user = kUser;
    s.password = password;
    s.caFile = certificate;
    s.timeout = std::chrono::milliseconds(500);
    s.retryPauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                     std::chrono::milliseconds(40)};
    return s;
  }

  ServerUrl url(const std::string& text) {
    std::string problem;
    std::optional<ServerUrl> parsed = quillmere::parseServerUrl(text, &problem);
    EXPECT_TRUE(parsed) << problem;
    return parsed.value_or(ServerUrl{});
  }
};

TEST_F(DavClientTest, AServerThatDoesNotAnswerIsAskedFourTimesThenNamed) {
  DavClient client(settings());
  std::vector<std::string> propfind = {"Depth: 0"};
  EXPECT_EQ(client.send("PROPFIND", url(root()), propfind, quillmere::discoveryPropfind()).status,
            207);
  server->freeze();
  try {
    (void)client.send("PROPFIND", url(root()), propfind, quillmere::discoveryPropfind());
    ADD_FAILURE() << "a frozen server answered";
  } catch (const DavError& e) {
    EXPECT_EQ(e.cause(), DavError::Cause::noAnswer);
    EXPECT_EQ(std::string(e.what()), "the server at " + root().substr(0, root().size() - 1) +
                                         " did not answer within 0.5 seconds (4 tries)");
  }
  server->thaw();
  EXPECT_EQ(client.statistics().requests, 5u);
  EXPECT_EQ(client.statistics().retries, 3u);
}

TEST_F(DavClientTest, ARefusedAddressIsNeverReached) {
  DavClient client(settings());
  for (const char* text : {"http://contacts.example.org/", "http://192.0.2.1:5232/ann/"}) {
    try {
      (void)client.send("PROPFIND", url(text), {"Depth: 0"});
      ADD_FAILURE() << text;
    } catch (const DavError& e) {
      EXPECT_EQ(e.cause(), DavError::Cause::refusedAddress) << text;
    }
  }
  EXPECT_EQ(client.statistics().requests, 0u);
}

TEST_F(DavClientTest, ACertificateFileWithoutCertificatesIsNamed) {
  DavSettings s = settings();
  s.caFile = home.write("empty.pem", "not a certificate\n");
  try {
    DavClient client(s);
    ADD_FAILURE() << "an empty certificate file was taken";
  } catch (const DavError& e) {
    EXPECT_EQ(e.cause(), DavError::Cause::caFile);
    EXPECT_EQ(std::string(e.what()),
              "the certificate file " + s.caFile + " holds no certificate in PEM form");
  }
}

}  // namespace
}  // namespace cardwharf
