// The fixture of the tests of `quillmere push`: a fresh XDG data folder (see
// QuillmereHome) and a Radicale server of its own on 127.0.0.1, over TLS
// with a certificate made for the test, with one user "ann" whose password
// is made up for the test and set in QUILLMERE_PASSWORD. Nothing goes
// through a proxy. For tests only.

#ifndef CARDWHARF_QUILLMERE_TESTING_PUSH_FIXTURE_H_
#define CARDWHARF_QUILLMERE_TESTING_PUSH_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "quillmere/testing/quillmere_home.h"
#include "quillmere/testing/radicale_server.h"
#include "testing/run_process.h"

namespace cardwharf::testing {

class PushFixture : public QuillmereHome {
 protected:
  static constexpr const char* kBook = "from Schedule+";
  static constexpr const char* kUser = "ann";

  void SetUp() override;

  // Starts the server (again), with `hook` run after every change and the
  // rights of the file `rights` (else each user owns what is theirs).
  void startServer(const std::string& hook = "", const std::string& rights = "");

  // "https://127.0.0.1:PORT/" and the address book "NAME" of ann there.
  std::string root() const;
  std::string bookUrl(const std::string& name) const { return root() + kUser + "/" + name + "/"; }

  // Converts a made-up export of `contacts` contacts into the book.
  void convert(int contacts);

  // Runs `quillmere push BOOK URL --user ann --ca-file CERT` and `extra`.
  ProcessResult push(const std::string& url, std::vector<std::string> extra = {});
  // Runs the quillmere command with `args`.
  ProcessResult quillmere(std::vector<std::string> args);
  // Runs carddav_collection.py with `args`, as another client of the server.
  ProcessResult collection(std::vector<std::string> args);

  // The book as `quillmere vcard` writes it, in a file.
  std::string cardsFile();
  // The UUIDs of the book's entries, in order.
  std::vector<std::string> uids();

  // The lines of the server's log that tell of a `method` request.
  std::size_t requestsInLog(const std::string& method) const;

  std::string password;
  std::string certificate;
  std::string key;
  std::string users;
  std::unique_ptr<RadicaleServer> server;
  std::string log;  // the server's
  int starts = 0;
};

// True when python3-vobject can be imported.
bool vobjectInstalled();

}  // namespace cardwharf::testing

#endif  // CARDWHARF_QUILLMERE_TESTING_PUSH_FIXTURE_H_
