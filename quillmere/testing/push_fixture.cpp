#include "quillmere/testing/push_fixture.h"

#include <fstream>

#include "quillmere/entry_uid.h"
#include "quillmere/testing/conversion.h"

namespace cardwharf::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

bool vobjectInstalled() {
  return runProcess({kPython, "-c", "import vobject"}).exitCode == 0;
}

void PushFixture::SetUp() {
  if (!RadicaleServer::installed()) GTEST_SKIP() << "radicale is not installed";
  if (!vobjectInstalled()) GTEST_SKIP() << "python3-vobject is not installed";
  // Nothing of the tests may go through a proxy, anywhere.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    env.set(name, nullptr);
  }
  // The password is the first 18 characters of a freshly made UID, so it is not fixed in the code.
  password = quillmere::randomUid().value().substr(0, 18);
  certificate = home.file("server.pem");
  key = home.file("server.key");
  ProcessResult made =
      runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                  key, "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // A single line "ann:PASSWORD", which the server reads as an htpasswd file of plain passwords.
  users = home.write("users", std::string(kUser) + ":" + password + "\n");
  env.set("QUILLMERE_PASSWORD", password)
      .set("CARDDAV_USER", kUser)
      .set("CARDDAV_PASSWORD", password)
      .set("CARDDAV_CA", certificate);
  startServer();
}

void PushFixture::startServer(const std::string& hook, const std::string& rights) {
  // The old server is stopped before the new one starts on the same storage folder, so what was
  // pushed before the restart is still there.
  server.reset();
  // A log of its own: the log of the server before still names its port.
  log = home.file("radicale-" + std::to_string(++starts) + ".log");
  RadicaleOptions options;
  options.users = users;
  options.certificate = certificate;
  options.key = key;
  options.hook = hook;
  options.rights = rights;
  server = std::make_unique<RadicaleServer>(home.file("radicale"), log, options);
}

std::string PushFixture::root() const {
  return "https://127.0.0.1:" + std::to_string(server->port()) + "/";
}

void PushFixture::convert(int contacts) {
  std::string made = home.file("made-" + std::to_string(contacts) + ".csv");
  writeTestExport(made, contacts);
  // Any message the conversion showed fails the test at once, so later steps never run on a
  // half-filled book.
  ASSERT_EQ(convertExport(made), std::vector<std::string>{});
}

ProcessResult PushFixture::push(const std::string& url, std::vector<std::string> extra) {
  std::vector<std::string> args = {"push", kBook, url, "--user", kUser, "--ca-file", certificate};
  args.insert(args.end(), extra.begin(), extra.end());
  return quillmere(args);
}

ProcessResult PushFixture::quillmere(std::vector<std::string> args) {
  args.insert(args.begin(), QUILLMERE_COMMAND);
  return runProcess(args);
}

ProcessResult PushFixture::collection(std::vector<std::string> args) {
  args.insert(args.begin(),
              {kPython, std::string(QUILLMERE_SOURCE_DIR) + "/testing/carddav_collection.py"});
  return runProcess(args);
}

std::string PushFixture::cardsFile() {
  ProcessResult cards = quillmere({"vcard", kBook});
  // EXPECT rather than ASSERT, so the output is still written to cards.vcf even when the command
  // fails.
  EXPECT_EQ(cards.exitCode, 0) << cards.err;
  return home.write("cards.vcf", cards.out);
}

std::vector<std::string> PushFixture::uids() {
  std::vector<std::string> out;
  for (const quillmere::StoredEntry& e : entriesOf(kBook)) out.push_back(e.uid);
  return out;
}

std::size_t PushFixture::requestsInLog(const std::string& method) const {
  std::ifstream in(log);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    // Counts one request per log line holding "] METHOD response status", e.g. "] PUT response
    // status" for method "PUT".
    if (line.find("] " + method + " response status") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace cardwharf::testing
