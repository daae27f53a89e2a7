// The HTTP client of the push against a real server (Radicale): requests
// without an answer are tried again and then given up with a sentence;
// addresses that are refused are never reached.

#include "quillmere/carddav_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quillmere/carddav_xml.h"
#include "quillmere/testing/push_fixture.h"
#include "testing/run_process.h"

namespace cardwharf {
namespace {

using quillmere::DavClient;
using quillmere::DavError;
using quillmere::DavSettings;
using quillmere::ServerUrl;

// Short timeouts and pauses of 10, 20 and 40 ms keep the retry tests fast while still allowing
// four tries against the fixture's server and certificate.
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

  // Parses the text as the client would; a parse failure fails the test and gives an empty
  // ServerUrl.
  ServerUrl url(const std::string& text) {
    std::string problem;
    std::optional<ServerUrl> parsed = quillmere::parseServerUrl(text, &problem);
    EXPECT_TRUE(parsed) << problem;
    return parsed.value_or(ServerUrl{});
  }
};

// The first PROPFIND shows that the server answers. After freeze, each of the four tries times out
// at 500 ms, giving "0.5 seconds (4 tries)". The counts are 1 + 4 = 5 requests, of which 3 are
// retries.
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
    // root() ends with a slash; dropping it gives the origin that the sentence names.
    EXPECT_EQ(std::string(e.what()), "the server at " + root().substr(0, root().size() - 1) +
                                         " did not answer within 0.5 seconds (4 tries)");
  }
  server->thaw();
  EXPECT_EQ(client.statistics().requests, 5u);
  EXPECT_EQ(client.statistics().retries, 3u);
}

TEST_F(DavClientTest, ARefusedAddressIsNeverReached) {
  DavClient client(settings());
  // Plain http: to another machine is refused before any connection, so the request count stays 0.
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

// A server's answer (a redirect, a principal or home address) may name any
// server; the client talks only to the one of its first request, so the
// user's password and contacts never go to a server the user did not name.
TEST(DavClientServer, IsTheOneOfTheFirstRequestAlone) {
  DavSettings s;
  s.user = "ann";
  s.password = "secret";
  s.timeout = std::chrono::milliseconds(2000);
  // No pauses, so a single try per request.
  s.retryPauses = {};
  DavClient client(s);
  // Nothing is expected to listen on port 9, so this send fails, yet it still fixes the client's
  // origin.
  std::optional<ServerUrl> named = quillmere::parseServerUrl("http://127.0.0.1:9/ann/", nullptr);
  ASSERT_TRUE(named);
  try {
    (void)client.send("PROPFIND", *named, {"Depth: 0"});  // nothing listens there
  } catch (const DavError&) {
  }
  std::size_t requests = client.statistics().requests;
  EXPECT_EQ(requests, 1u);
  // Another host name, another port and another scheme each make a different origin, refused
  // without a try.
  for (const char* text :
       {"http://localhost:9/ann/", "http://127.0.0.1:10/ann/", "https://127.0.0.1:9/ann/"}) {
    std::optional<ServerUrl> other = quillmere::parseServerUrl(text, nullptr);
    ASSERT_TRUE(other) << text;
    try {
      (void)client.send("PROPFIND", *other, {"Depth: 0"});
      ADD_FAILURE() << text;
    } catch (const DavError& e) {
      EXPECT_EQ(e.cause(), DavError::Cause::anotherServer) << text;
      EXPECT_EQ(std::string(e.what()),
                "the server at http://127.0.0.1:9 leads to another server, " + other->origin() +
                    "; the password and the contacts go only to the server named (to push "
                    "there, give that server's address)");
    }
  }
  // The refused requests added no try.
  EXPECT_EQ(client.statistics().requests, requests);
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

// A server that keeps connections open (Python's own HTTP/1.1 server), gone
// with the test whichever way it ends: its standard input closes with the
// test, and the kernel kills it when the test dies first.
class KeepAliveServer {
 public:
  // Starts the script with a pipe on each side. The script prints its port on one line, which is
  // read byte by byte, up to 16 characters, before that pipe is closed.
  KeepAliveServer() {
    int toServer[2], fromServer[2];
    // When the pipes cannot be made, the port stays 0 and the test's ASSERT stops it.
    if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0) return;
    pid_ = testing::startProcess(
        {"/usr/bin/python3", std::string(QUILLMERE_SOURCE_DIR) + "/testing/keepalive_server.py"},
        testing::StartOptions{.inFd = toServer[0], .outFd = fromServer[1], .dieWithParent = true});
    ::close(toServer[0]);
    ::close(fromServer[1]);
    // The write end stays open; closing it in the destructor ends the server's standard input.
    input_ = toServer[1];
    std::string line;
    char c;
    while (line.size() < 16 && ::read(fromServer[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fromServer[0]);
    // atoi gives 0 when no number was read, which the test's ASSERT catches.
    port_ = std::atoi(line.c_str());
  }
  // Kills the server and reaps it, so no child process outlives the test.
  ~KeepAliveServer() {
    ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      testing::waitForProcess(pid_);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

TEST(DavClientConnection, IsReusedForEveryRequestWhileTheServerKeepsItOpen) {
  KeepAliveServer server;
  ASSERT_GT(server.port(), 0);
  std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  // Default settings: no user and no certificate file.
  DavClient client(DavSettings{});
  for (int i = 0; i < 20; ++i) {
    std::optional<ServerUrl> url =
        quillmere::parseServerUrl(base + std::to_string(i) + ".vcf", nullptr);
    ASSERT_TRUE(url);
    EXPECT_EQ(client.send("PUT", *url, {"If-None-Match: *"}, "BEGIN:VCARD\r\n").status, 201);
  }
  std::optional<ServerUrl> count = quillmere::parseServerUrl(base + "connections", nullptr);
  ASSERT_TRUE(count);
  // The server answers with the number of connections it accepted; "1" means the 20 PUTs and this
  // GET all shared one.
  EXPECT_EQ(client.send("GET", *count, {}).body, "1");
  EXPECT_EQ(client.statistics().connections, 1u);
  // 20 PUTs and 1 GET, none of them retried.
  EXPECT_EQ(client.statistics().requests, 21u);
}

}  // namespace
}  // namespace cardwharf
