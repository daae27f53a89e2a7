// DavClient: the HTTP side of a CardDAV push, over libcurl.
//
// One client holds one libcurl handle, and with it one connection that every
// request reuses as long as the server keeps it open. It talks only to the
// addresses carddav_url.h allows (https:, or http: to this machine), never
// through a proxy to this machine, verifies TLS certificates against the
// system's authorities (and those of an extra file), and follows no
// redirect by itself. The password lives in the client's memory only, is
// sent only with Basic or Digest authentication, and is wiped when the
// client goes.
//
// A request that gets no answer in time, loses its connection, or gets a
// 5xx answer is tried again, up to three more times with growing pauses.
// One thread at a time.

#ifndef CARDWHARF_QUILLMERE_CARDDAV_CLIENT_H_
#define CARDWHARF_QUILLMERE_CARDDAV_CLIENT_H_

#include <chrono>
#include <string>
#include <vector>

#include "quillmere/carddav_url.h"
#include "quillmere/push_error.h"
#include "quillmere/wiped_secret.h"

namespace cardwharf::quillmere {

struct DavSettings {
  std::string user;      // empty: no authentication
  std::string password;  // for `user`
  std::string caFile;    // a file of PEM certificates trusted besides the system's
  std::chrono::milliseconds timeout{30000};  // for each request, from connecting to the answer
  // The pauses before the second, third and fourth try of a request.
  std::vector<std::chrono::milliseconds> retryPauses{std::chrono::milliseconds(1000),
                                                     std::chrono::milliseconds(2000),
                                                     std::chrono::milliseconds(4000)};
};

// Why a request could not be answered. Each has its own sentence.
class DavError : public PushError {
 public:
  enum class Cause {
    refusedAddress,  // http: to another machine, or not http at all
    wrongPassword,   // 401 with a user and password
    needsUser,       // 401 without one
    noAnswer,        // no answer within the time, on every try
    unreachable,     // the connection was refused or broke off, on every try
    unknownHost,     // the host name cannot be resolved
    tls,             // the TLS connection could not be made or verified
    caFile,          // the --ca-file cannot be read
    anotherServer,   // a server's answer leads to another server than the one named
    other
  };
  DavError(Cause cause, const std::string& sentence) : PushError(sentence), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

struct DavAnswer {
  long status = 0;
  std::string reason;  // the words after the status code
  std::string body;
  std::string etag;         // the ETag header, as sent
  std::string location;     // the Location header
  std::string contentType;  // the Content-Type header
};

// What the client did, for the figures of a push.
struct DavStatistics {
  std::size_t requests = 0;     // every try of every request
  std::size_t retries = 0;      // the tries after a first
  std::size_t connections = 0;  // the connections it had to open
  double waitingSeconds = 0;    // from sending each try until its answer had arrived
};

class DavClient {
 public:
  // Throws DavError: caFile when `settings.caFile` holds no certificate
  // that can be read, other when libcurl cannot start.
  explicit DavClient(DavSettings settings);
  DavClient(const DavClient&) = delete;
  DavClient& operator=(const DavClient&) = delete;
  ~DavClient();

  // Sends `method` to `url` with the extra header lines `headers` and
  // `body`. Gives the server's answer, whatever its status (a 5xx one after
  // the last try). Throws DavError when the address is refused, when it
  // lies on another server than the client's first request (a client talks
  // to the one server the user named: the password and the contacts never
  // follow a redirect or an address in a server's answer elsewhere), when
  // the server refuses the credentials (401), and when no answer came on
  // any try.
  [[nodiscard]] DavAnswer send(const std::string& method, const ServerUrl& url,
                               const std::vector<std::string>& headers,
                               const std::string& body = {});

  const DavStatistics& statistics() const { return statistics_; }

 private:
  // One try: gives the libcurl result code, and the answer when there was one.
  int sendOnce(const std::string& method, const ServerUrl& url,
               const std::vector<std::string>& headers, const std::string& body, DavAnswer* answer);

  DavSettings settings_;
  WipedOnExit passwordWipe_{settings_.password};  // also when the constructor throws
  std::string origin_;               // the server of the first request, the only one talked to
  void* curl_ = nullptr;             // the CURL handle
  std::vector<void*> certificates_;  // the X509 certificates of caFile
  long authentication_ = 0;          // the CURLAUTH_ method in use
  char errorText_[256] = {};         // libcurl's words for the last failure
  DavStatistics statistics_;
};

// "1 second", "30 seconds": a time in the words of the sentences.
[[nodiscard]] std::string secondsInWords(std::chrono::milliseconds time);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_CARDDAV_CLIENT_H_
