// push-bench: the speed of `quillmere push` into a local Radicale server,
// and the share of the push's time spent waiting for the server's answers.
//
// For each size it makes a store of that many entries (17 fields each, as a
// conversion makes them) in a temporary folder, starts Radicale on
// 127.0.0.1 (with a password; over TLS unless --http), and pushes the book
// into an address book of its own. The floor is the same server taking the
// same cards by a plain loop of PUTs on one libcurl handle, written here
// without any of the push's code: what the server allows at best.
//
//   push-bench [--sizes 300,3000] [--http]

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "addrbook/field_mapping.h"
#include "quillmere/book_push.h"
#include "quillmere/entry_uid.h"
#include "quillmere/export_formats.h"
#include "quillmere/store.h"
#include "quillmere/testing/radicale_server.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace cardwharf;

std::int64_t makeBook(quillmere::Store& store, int entries) {
  std::int64_t account = store.ensureAccount(quillmere::loginName());
  std::int64_t book = store.addBook(account, "from Schedule+");
  for (int n = 0; n < entries; ++n) {
    std::string number = std::to_string(n);
    std::int64_t entry = store.addEntry(book, "Given" + number + " Family" + number);
    for (const FieldMapping& field : kFieldMapping) {
      std::string name(field.name);
      store.addField(entry, name, 1, name + " of contact " + number);
    }
  }
  return book;
}

std::size_t ignoreBody(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// The floor: `cards` PUT one after another on one plain libcurl handle.
// Gives the seconds it took, or a negative number when a PUT failed.
double floorSeconds(const std::string& collection, const std::vector<std::string>& uids,
                    const std::vector<std::string>& cards, const std::string& user,
                    const std::string& password, const std::string& caFile) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignoreBody);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/vcard; charset=utf-8");
  headers = curl_slist_append(headers, "If-None-Match: *");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  bool ok = true;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < cards.size() && ok; ++i) {
    std::string url = collection + uids[i] + ".vcf";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, cards[i].data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cards[i].size()));
    long status = 0;
    ok = curl_easy_perform(curl) == CURLE_OK &&
         curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 201;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok ? seconds : -1;
}

// A self-signed certificate for 127.0.0.1 in `home`, given to the server
// through `options`. Gives the certificate's file; throws when openssl fails.
std::string makeCertificate(testing::TempDir& home, testing::RadicaleOptions& options) {
  std::string certificate = home.file("server.pem");
  testing::ProcessResult made =
      testing::runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                           "-keyout", home.file("server.key"), "-out", certificate, "-days", "2",
                           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  if (made.exitCode != 0) throw std::runtime_error("openssl failed: " + made.err);
  options.certificate = certificate;
  options.key = home.file("server.key");
  return certificate;
}

// Pushes `book` whole into the address book "from Schedule+" under `root`,
// made by the push. Throws when the push left cards off the server.
quillmere::PushOutcome pushWholeBook(quillmere::Store& store, std::int64_t book,
                                     const std::string& root, const std::string& password,
                                     const std::string& certificate) {
  quillmere::PushOptions push;
  push.url = root;
  push.addressBookName = "from Schedule+";
  push.create = true;
  push.connection.user = "bench";
  push.connection.password = password;
  push.connection.caFile = certificate;
  quillmere::PushOutcome outcome = quillmere::pushBook(store, book, push);
  if (outcome.complete()) return outcome;
  std::string why = "the push left cards off the server";
  for (const std::string& r : outcome.reports) why += "\n  " + r;
  throw std::runtime_error(why);
}

// The floor's own address book at `url`, made the way any client makes one,
// by the curl program. True when the server made it.
bool makeFloorBook(const std::string& url, const std::string& password,
                   const std::string& certificate) {
  testing::ProcessResult made = testing::runProcess(
      {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*", "-u",
       "bench:" + password, "-X", "MKCOL", "-H", "Content-Type: application/xml", "--data",
       "<mkcol xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><set><prop>"
       "<resourcetype><collection/><C:addressbook/></resourcetype></prop></set></mkcol>",
       "--cacert", certificate.empty() ? "/dev/null" : certificate, url});
  return made.out == "201";
}

// The seconds the floor takes for the same cards as the push sent, into
// an address book of its own; negative when it could not be measured.
double measureFloor(quillmere::Store& store, std::int64_t book, const std::string& root,
                    const std::string& password, const std::string& certificate) {
  std::vector<std::string> uids, cards;
  store.forEachEntry(book, [&](const quillmere::StoredEntry& e) {
    uids.push_back(e.uid);
    cards.push_back(quillmere::entryVcard(e));
  });
  std::string floorBook = root + "bench/floor/";
  if (!makeFloorBook(floorBook, password, certificate)) return -1;
  return floorSeconds(floorBook, uids, cards, "bench", password, certificate);
}

void printHeading() {
  std::printf("%-8s %-6s %12s %14s %12s %10s %10s\n", "entries", "scheme", "push cards/s",
              "waiting share", "floor cards/s", "ratio", "requests");
}

void printRow(int size, bool tls, const quillmere::PushOutcome& outcome, double floor) {
  double pushRate = static_cast<double>(size) / outcome.seconds;
  double floorRate = floor > 0 ? static_cast<double>(size) / floor : 0;
  std::printf("%-8d %-6s %12.1f %13.0f%% %12.1f %10.2f %10zu\n", size, tls ? "https" : "http",
              pushRate, 100 * outcome.statistics.waitingSeconds / outcome.seconds, floorRate,
              floorRate > 0 ? pushRate / floorRate : 0, outcome.statistics.requests);
  std::fflush(stdout);
}

// One size: a fresh home with its store and its own Radicale server, the
// push, then the floor on the same server. Throws on a failure.
void measureSize(int size, bool tls) {
  testing::TempDir home("push-bench");
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  std::string password = quillmere::randomUid().value().substr(0, 18);
  testing::RadicaleOptions options;
  options.users = home.write("users", "bench:" + password + "\n");
  std::string certificate = tls ? makeCertificate(home, options) : std::string();
  testing::RadicaleServer server(home.file("radicale"), home.file("radicale.log"), options);
  std::string root =
      std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.port()) + "/";

  auto store =
      quillmere::Store::open(quillmere::Store::defaultPath(), quillmere::Store::Mode::readWrite);
  std::int64_t book = makeBook(*store, size);
  quillmere::PushOutcome outcome = pushWholeBook(*store, book, root, password, certificate);
  printRow(size, tls, outcome, measureFloor(*store, book, root, password, certificate));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {300, 3000};
  bool tls = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--http") {
      tls = false;
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoi(item));
    } else {
      std::cerr << "usage: push-bench [--sizes 300,3000] [--http]\n";
      return 2;
    }
  }
  if (!testing::RadicaleServer::installed()) {
    std::cerr << "push-bench: Radicale is not installed\n";
    return 1;
  }
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    printHeading();
    for (int size : sizes) measureSize(size, tls);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "push-bench: " << e.what() << "\n";
    return 1;
  }
}
