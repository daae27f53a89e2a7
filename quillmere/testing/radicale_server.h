// RadicaleServer: a Radicale CardDAV server for one test, on 127.0.0.1 at a
// port the kernel picks, with its storage in a folder of the test and no
// authentication.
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

class RadicaleServer {
 public:
  // True when Radicale is installed (Debian's package "radicale").
  static bool installed();

  // Starts Radicale with its storage in `storage` and its log in `log`, and
  // waits until it listens. Throws std::runtime_error, with the log's end,
  // when it does not within 60 seconds.
  RadicaleServer(const std::string& storage, const std::string& log);
  RadicaleServer(const RadicaleServer&) = delete;
  RadicaleServer& operator=(const RadicaleServer&) = delete;
  ~RadicaleServer();

  int port() const { return port_; }

 private:
  void stop();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

}  // namespace cardwharf::testing

#endif  // CARDWHARF_QUILLMERE_TESTING_RADICALE_SERVER_H_
