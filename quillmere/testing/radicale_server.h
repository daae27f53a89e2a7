// RadicaleServer: a Radicale CardDAV server for one test, on 127.0.0.1 at a
// port the kernel picks, with its storage in a folder of the test; without
// authentication, or with the users of an htpasswd file, and over TLS when
// given a certificate.
//
// The server runs in a process group of its own and is stopped, with every
// process of that group, when the RadicaleServer goes, whichever way the
// test ends; and by the kernel when the test's process dies first (the
// server's parent-death signal). For tests only; the thread that starts it
// must outlive it.

#ifndef CARDWHARF_QUILLMERE_TESTING_RADICALE_SERVER_H_
#define CARDWHARF_QUILLMERE_TESTING_RADICALE_SERVER_H_

#include <sys/types.h>

#include <string>

namespace cardwharf::testing {

struct RadicaleOptions {
  std::string users;        // an htpasswd file of plain passwords; "": anybody, unchecked
  std::string certificate;  // with `key`: TLS with this PEM certificate
  std::string key;
  std::string hook;    // a shell command run after every change; its failure fails the request
  std::string rights;  // a file of Radicale's rights; "": each user owns what is under their name
};

class RadicaleServer {
 public:
  // True when Radicale is installed (Debian's package "radicale").
  static bool installed();

  // Starts Radicale with its storage in `storage` and its log in `log`, and
  // waits until it listens. Throws std::runtime_error, with the log's end,
  // when it does not within 60 seconds.
  RadicaleServer(const std::string& storage, const std::string& log,
                 const RadicaleOptions& options = {});
  RadicaleServer(const RadicaleServer&) = delete;
  RadicaleServer& operator=(const RadicaleServer&) = delete;
  ~RadicaleServer();

  int port() const { return port_; }

  // Stops the server for good, now.
  void stop();
  // Freezes the server (SIGSTOP): it takes connections but answers nothing
  // until it is thawed.
  void freeze();
  void thaw();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

}  // namespace cardwharf::testing

#endif  // CARDWHARF_QUILLMERE_TESTING_RADICALE_SERVER_H_
